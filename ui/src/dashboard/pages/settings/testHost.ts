// A fake host for the settings page tests: answers per command, every call recorded, and the
// settings broadcasts the pages cause.
import { mockIPC } from "../../../host/bridge";

export type Answer = (args: Record<string, unknown>) => unknown;

export interface FakeHost {
  calls: { cmd: string; args: Record<string, unknown> }[];
  answers: Record<string, Answer>;
  /** The `keys` of every "lumeray://settings-changed" broadcast, in order. */
  broadcasts(): string[][];
  count(cmd: string): number;
}

export function installFakeHost(answers: Record<string, Answer> = {}): FakeHost {
  const host: FakeHost = {
    calls: [],
    answers,
    broadcasts: () =>
      host.calls
        .filter((c) => c.cmd === "plugin:event|emit" && c.args.event === "lumeray://settings-changed")
        .map((c) => (c.args.payload as { keys: string[] }).keys),
    count: (cmd) => host.calls.filter((c) => c.cmd === cmd).length,
  };
  mockIPC((cmd, args) => {
    host.calls.push({ cmd, args });
    const answer = host.answers[cmd];
    return answer ? answer(args) : null;
  });
  return host;
}

/** Lets pending promise callbacks run. */
export const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
