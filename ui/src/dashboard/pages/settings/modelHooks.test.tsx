import { act, renderHook, waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { modelLabel, useModelOptions, type ModelOption } from "./modelHooks";
import { updateSettings } from "../../../settings/settingsStore";

const option: ModelOption = { ref: { kind: "managed", route: "answer" }, label: "Sorvanta", group: "Managed", supportsImages: true };

describe("model hooks", () => {
  it("asks the engine again when the providers change and survives its failure", async () => {
    const listModelOptions = vi.fn().mockResolvedValue([option]);
    const source = { listModelOptions };
    const { result } = renderHook(() => useModelOptions(source));
    expect(result.current.loading).toBe(true);
    await waitFor(() => expect(result.current).toEqual({ options: [option], loading: false }));
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    listModelOptions.mockRejectedValueOnce(new Error("offline"));
    act(() => void updateSettings({ providers: [{ id: "p1", name: "Local" }] }));
    await waitFor(() => expect(result.current).toEqual({ options: [], loading: false }));
    expect(listModelOptions).toHaveBeenCalledTimes(2);
    expect(warn).toHaveBeenCalledWith("[dashboard] listModelOptions failed", expect.any(Error));
  });

  it("asks the answer engine when no other source is given", async () => {
    const { engine } = await import("../../../engine");
    const listModelOptions = vi.spyOn(engine, "listModelOptions").mockResolvedValue([option]);
    const { result } = renderHook(() => useModelOptions());
    await waitFor(() => expect(result.current).toEqual({ options: [option], loading: false }));
    expect(listModelOptions).toHaveBeenCalledTimes(1);
  });

  it.each([
    [null, null, null],
    ["claude-code", "opus", "Claude Code · opus"],
    ["ollama", "", "Ollama"],
    ["p1", "gpt", "Local · gpt"],
    ["gone", "gpt", "gpt"],
    ["gone", "", "gone"],
  ])("labels %s with %s as %s", (providerId, model, label) => {
    expect(modelLabel([{ id: "p1", name: "Local" }], providerId, model)).toBe(label);
  });
});
