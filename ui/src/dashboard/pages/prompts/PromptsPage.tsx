import { FileTextIcon, PlusIcon, SparklesIcon } from "lucide-react";
import { useState } from "react";
import { toast } from "sonner";
import { db, type Prompt } from "../../../db";
import { useConfirm } from "../../../shared/confirm";
import { Button } from "../../../shared/ui/button";
import { Skeleton } from "../../../shared/ui/misc";
import { PageContainer, PageHeader, PageSection, SearchInput, useDashboardQuery } from "../../kit";
import { EmptyState } from "../../widgets";
import { GeneratePromptDialog, type GeneratePrompt } from "./GeneratePromptDialog";
import { ListenModesSection, errorText, listenModeFailed } from "./ListenModesSection";
import { PromptEditorDialog } from "./PromptEditorDialog";
import { PromptRow } from "./PromptRow";
import { generatePromptDraft } from "./generatePromptDraft";
import { matchesFilter, type PromptDraft } from "./promptOptions";

interface EditorState {
  open: boolean;
  prompt: Prompt | null;
  draft: PromptDraft | null;
}

export interface PromptsPageProps {
  /** Drafts a prompt from a description; the answer engine by default. */
  generatePrompt?: GeneratePrompt;
}

function ListHeading({ children }: { children: string }) {
  return <h3 className="mb-2 text-[11.5px] font-medium tracking-wide text-muted-foreground uppercase">{children}</h3>;
}

function CreateButtons({ generateLabel, onGenerate, onNew }: { generateLabel: string; onGenerate: () => void; onNew: () => void }) {
  return (
    <>
      <Button variant="outline" size="sm" onClick={onGenerate}>
        <SparklesIcon aria-hidden="true" />
        {generateLabel}
      </Button>
      <Button size="sm" onClick={onNew}>
        <PlusIcon aria-hidden="true" />
        New prompt
      </Button>
    </>
  );
}

export function PromptsPage({ generatePrompt = generatePromptDraft }: PromptsPageProps = {}) {
  const query = useDashboardQuery(
    async () => {
      const [prompts, modes] = await Promise.all([db.prompts.list(), db.prompts.listenModes()]);
      return { prompts, modes };
    },
    [],
    ["prompt", "file"],
  );
  const { reload } = query;
  const prompts = query.data?.prompts ?? [];
  const modes = query.data?.modes ?? [];
  const [filterText, setFilterText] = useState("");
  const [editor, setEditor] = useState<EditorState>({ open: false, prompt: null, draft: null });
  const [generating, setGenerating] = useState(false);
  const [confirm, confirmElement] = useConfirm();

  const openEditor = (prompt: Prompt | null, draft: PromptDraft | null = null) =>
    setEditor({ open: true, prompt, draft });

  const tabOf = (prompt: Prompt) => {
    const index = modes.findIndex((m) => m.id === prompt.id);
    return index < 0 ? null : index + 1;
  };

  const toggleListenMode = async (prompt: Prompt) => {
    const ids = modes.map((m) => m.id);
    try {
      if (ids.includes(prompt.id)) {
        await db.prompts.setListenModes(ids.filter((id) => id !== prompt.id));
        toast(`Removed “${prompt.name}” from Listen modes`);
      } else {
        if (prompt.scope === "ask") await db.prompts.update(prompt.id, { scope: "both" });
        await db.prompts.setListenModes([...ids, prompt.id]);
        toast(`“${prompt.name}” is now a Listen mode`);
      }
    } catch (error) {
      listenModeFailed(error);
    }
    reload();
  };

  const duplicate = async (prompt: Prompt) => {
    try {
      const copy = await db.prompts.duplicate(prompt.id);
      toast.success(`Duplicated as “${copy.name}”`);
      reload();
      openEditor(copy);
    } catch (error) {
      console.error("[dashboard] duplicating a prompt failed", error);
    }
  };

  const restore = async (prompt: Prompt) => {
    const yes = await confirm({
      title: `Restore “${prompt.name}”?`,
      description:
        "The name, scope and instructions go back to the shipped version. Attached files and its Listen tab position are kept.",
      confirmLabel: "Restore",
      cancelLabel: "Cancel",
    });
    if (!yes) return;
    try {
      await db.prompts.restoreBuiltIn(prompt.id);
      toast.success("Restored the default prompt");
      reload();
    } catch (error) {
      console.error("[dashboard] restoring a prompt failed", error);
    }
  };

  const remove = async (prompt: Prompt) => {
    const yes = await confirm({
      title: `Delete “${prompt.name}”?`,
      description: "This prompt is permanently removed. Meetings that used it keep their transcripts.",
      confirmLabel: "Delete",
      cancelLabel: "Cancel",
      destructive: true,
    });
    if (!yes) return;
    try {
      await db.prompts.remove(prompt.id);
      toast.success("Prompt deleted");
    } catch (error) {
      toast.error("Couldn't delete", { description: errorText(error) });
    }
    reload();
  };

  const filter = filterText.trim().toLowerCase();
  const matching = prompts.filter((p) => matchesFilter(p, filter));
  const own = matching.filter((p) => !p.builtIn);
  const builtIn = matching.filter((p) => p.builtIn);

  const rows = (list: Prompt[]) => (
    <ul className="divide-y rounded-xl border bg-card shadow-xs">
      {list.map((prompt) => (
        <PromptRow
          key={prompt.id}
          prompt={prompt}
          tab={tabOf(prompt)}
          modeCount={modes.length}
          onOpen={() => openEditor(prompt)}
          onToggleListenMode={() => void toggleListenMode(prompt)}
          onDuplicate={() => void duplicate(prompt)}
          onRestore={() => void restore(prompt)}
          onDelete={() => void remove(prompt)}
        />
      ))}
    </ul>
  );

  return (
    <PageContainer data-page="prompts">
      <PageHeader
        title="System prompts"
        description="Behaviour profiles for Ask and Listen. Attach files to ground answers in your own material."
        actions={
          <CreateButtons generateLabel="Generate with AI" onGenerate={() => setGenerating(true)} onNew={() => openEditor(null)} />
        }
      />

      {query.loading ? (
        <div aria-busy="true" className="grid gap-4">
          <Skeleton className="h-36 rounded-xl" />
          <Skeleton className="h-64 rounded-xl" />
        </div>
      ) : (
        <>
          <ListenModesSection modes={modes} prompts={prompts} onChanged={reload} />
          <PageSection
            title="All prompts"
            description="Your prompts appear above the built-ins in the overlay's prompt picker."
            actions={<SearchInput value={filterText} onChange={setFilterText} placeholder="Filter prompts" className="w-56" />}
          >
            {matching.length === 0 ? (
              <EmptyState compact icon={<FileTextIcon />} title={filter ? "No matching prompts" : "No prompts"} />
            ) : (
              <div className="grid gap-5">
                {(own.length > 0 || !filter) && (
                  <div>
                    <ListHeading>Your prompts</ListHeading>
                    {own.length > 0 ? (
                      rows(own)
                    ) : (
                      <EmptyState
                        compact
                        icon={<FileTextIcon />}
                        title="No custom prompts yet"
                        description="Create one from scratch, duplicate a built-in, or describe it and let AI draft it."
                        action={
                          <CreateButtons generateLabel="Generate" onGenerate={() => setGenerating(true)} onNew={() => openEditor(null)} />
                        }
                      />
                    )}
                  </div>
                )}
                {builtIn.length > 0 && (
                  <div>
                    <ListHeading>Built-in</ListHeading>
                    {rows(builtIn)}
                  </div>
                )}
              </div>
            )}
          </PageSection>
        </>
      )}

      <PromptEditorDialog
        open={editor.open}
        prompt={editor.prompt}
        draft={editor.draft}
        onOpenChange={(open) => setEditor((e) => ({ ...e, open }))}
        onSaved={() => reload()}
      />
      <GeneratePromptDialog
        open={generating}
        onOpenChange={setGenerating}
        generate={generatePrompt}
        onDraft={(draft) => openEditor(null, { name: draft.name, content: draft.content })}
      />
      {confirmElement}
    </PageContainer>
  );
}

export default PromptsPage;
