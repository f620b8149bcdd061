import { BUILT_IN_PROMPTS, builtInPrompt, type BuiltInPrompt } from "./builtInPrompts";
import type { RepoContext } from "./context";
import { MAX_LISTEN_MODES, distinctIds, hasOwn, num, parseJson, text, textList, updateStatement, type ColumnSet } from "./rows";
import type { Row, SqlDriver, Statement } from "./types";

export type PromptScope = "ask" | "listen" | "both";

export interface Prompt {
  id: string;
  name: string;
  content: string;
  scope: PromptScope;
  builtIn: boolean;
  fileIds: string[];
  listenMode: boolean;
  listenOrder: number;
  createdAt: number;
  updatedAt: number;
  builtInKey?: string;
  listenContext?: string;
}

export interface PromptPatch {
  name?: string;
  content?: string;
  scope?: PromptScope;
  listenContext?: string | null;
  listenMode?: boolean;
  listenOrder?: number;
  fileIds?: string[] | null;
}

const SCOPES = ["ask", "listen", "both"];

export const COLUMNS = `p.id, p.name, p.content, p.scope, p.built_in, p.built_in_key, p.listen_mode, p.listen_order,
  p.listen_context, p.created_at, p.updated_at,
  (SELECT json_group_array(file_id) FROM (
    SELECT file_id FROM prompt_files WHERE prompt_id = p.id ORDER BY position)) AS file_ids`;

export function toPrompt(row: Row): Prompt {
  const out: Prompt = {
    id: text(row.id),
    name: text(row.name),
    content: text(row.content),
    scope: text(row.scope) as PromptScope,
    builtIn: num(row.built_in) === 1,
    fileIds: textList(parseJson(row.file_ids)),
    listenMode: num(row.listen_mode) === 1,
    listenOrder: num(row.listen_order),
    createdAt: num(row.created_at),
    updatedAt: num(row.updated_at),
  };
  if (row.built_in_key) out.builtInKey = text(row.built_in_key);
  if (row.listen_context) out.listenContext = text(row.listen_context);
  return out;
}

function promptName(name: unknown): string {
  const trimmed = text(name).trim();
  if (!trimmed) throw new Error("Prompt name cannot be empty");
  return trimmed;
}

function promptScope(scope: unknown): PromptScope {
  if (!SCOPES.includes(scope as string)) throw new Error(`Invalid prompt scope: ${scope}`);
  return scope as PromptScope;
}

const catalogueIndex = (key?: string) => {
  const i = BUILT_IN_PROMPTS.findIndex((p) => p.key === key);
  return i < 0 ? BUILT_IN_PROMPTS.length : i;
};

/** User prompts newest first, then the built-ins in catalogue order. */
export function comparePrompts(a: Prompt, b: Prompt): number {
  if (a.builtIn !== b.builtIn) return a.builtIn ? 1 : -1;
  if (!a.builtIn) {
    if (a.createdAt !== b.createdAt) return b.createdAt - a.createdAt;
    return a.id < b.id ? -1 : a.id > b.id ? 1 : 0;
  }
  const byKey = catalogueIndex(a.builtInKey) - catalogueIndex(b.builtInKey);
  return byKey !== 0 ? byKey : a.name.localeCompare(b.name);
}

/** The link statements: every link of the prompt removed, then one per existing file. */
export function promptFileStatements(promptId: string, fileIds: unknown): Statement[] {
  return [
    { sql: "DELETE FROM prompt_files WHERE prompt_id = $1", params: [promptId] },
    {
      sql: `INSERT INTO prompt_files (prompt_id, file_id, position)
            SELECT $1, f.id, j.key FROM json_each($2) j JOIN knowledge_files f ON f.id = j.value
            ON CONFLICT DO NOTHING`,
      params: [promptId, JSON.stringify(distinctIds(fileIds))],
    },
  ];
}

const NEXT_LISTEN_ORDER = "(SELECT COALESCE(MAX(listen_order) + 1, 0) FROM prompts WHERE listen_mode = 1)";

/** Inserts a catalogue entry; a stored row with its key makes it do nothing. */
export function builtInInsertStatement(entry: BuiltInPrompt, id: string, at: number): Statement {
  return {
    sql: `INSERT INTO prompts (id, name, content, scope, built_in, built_in_key, listen_mode, listen_order,
            listen_context, created_at, updated_at)
          VALUES ($1, $2, $3, $4, 1, $5,
            CASE WHEN $6 = 1 AND (SELECT COUNT(*) FROM prompts WHERE listen_mode = 1) < ${MAX_LISTEN_MODES} THEN 1 ELSE 0 END,
            CASE WHEN $6 = 1 THEN ${NEXT_LISTEN_ORDER} ELSE 0 END,
            $7, $8, $8)
          ON CONFLICT(built_in_key) DO NOTHING`,
    params: [id, entry.name, entry.content, entry.scope, entry.key, entry.listenMode, entry.listenContext ?? null, at],
  };
}

/** Inserts missing catalogue entries and frees stale built-ins; gives the number inserted. */
export async function syncBuiltInPrompts(driver: SqlDriver, at: number, uid: () => string): Promise<number> {
  const rows = await driver.select("SELECT built_in_key FROM prompts WHERE built_in = 1");
  const stored = new Set(rows.map((r) => text(r.built_in_key)));
  const keys = BUILT_IN_PROMPTS.map((p) => p.key);
  const missing = BUILT_IN_PROMPTS.filter((p) => !stored.has(p.key));
  const stale = [...stored].some((key) => !keys.includes(key));
  if (missing.length === 0 && !stale) return 0;
  const statements: Statement[] = [];
  if (stale) {
    statements.push({
      sql: `UPDATE prompts SET built_in = 0, built_in_key = NULL
            WHERE built_in = 1 AND built_in_key NOT IN (SELECT value FROM json_each($1))`,
      params: [JSON.stringify(keys)],
    });
  }
  for (const entry of missing) statements.push(builtInInsertStatement(entry, uid(), at));
  await driver.batch(statements);
  return missing.length;
}

export function createPromptRepo(ctx: RepoContext) {
  async function get(id: string): Promise<Prompt | null> {
    const driver = await ctx.driver();
    const rows = await driver.select(`SELECT ${COLUMNS} FROM prompts p WHERE p.id = $1`, [id]);
    return rows[0] ? toPrompt(rows[0]) : null;
  }
  async function required(id: string): Promise<Prompt> {
    const prompt = await get(id);
    if (!prompt) throw new Error(`Prompt not found: ${id}`);
    return prompt;
  }

  return {
    async list(scope?: PromptScope): Promise<Prompt[]> {
      const driver = await ctx.driver();
      let filter = "";
      const params: unknown[] = [];
      if (scope === "both") {
        filter = "WHERE p.scope = 'both'";
      } else if (scope) {
        filter = "WHERE p.scope IN ($1, 'both')";
        params.push(scope);
      }
      const rows = await driver.select(`SELECT ${COLUMNS} FROM prompts p ${filter}`, params);
      return rows.map(toPrompt).sort(comparePrompts);
    },

    get,

    async create(input: { name: string; content?: string; scope?: PromptScope; fileIds?: string[] }): Promise<Prompt> {
      const name = promptName(input.name);
      const scope = promptScope(input.scope ?? "both");
      const driver = await ctx.driver();
      const id = ctx.uid();
      const now = ctx.now();
      const statements: Statement[] = [
        {
          sql: `INSERT INTO prompts (id, name, content, scope, built_in, listen_mode, listen_order, created_at, updated_at)
                VALUES ($1, $2, $3, $4, 0, 0, 0, $5, $5)`,
          params: [id, name, input.content ?? "", scope, now],
        },
      ];
      if (input.fileIds && input.fileIds.length > 0) statements.push(...promptFileStatements(id, input.fileIds));
      await driver.batch(statements);
      ctx.report({ entity: "prompt", action: "created", id });
      return required(id);
    },

    async update(id: string, patch: PromptPatch): Promise<void> {
      const columns: ColumnSet[] = [];
      if (hasOwn(patch, "name")) columns.push({ column: "name", value: promptName(patch.name) });
      if (hasOwn(patch, "content")) columns.push({ column: "content", value: patch.content ?? "" });
      if (hasOwn(patch, "scope")) columns.push({ column: "scope", value: promptScope(patch.scope) });
      if (hasOwn(patch, "listenContext")) columns.push({ column: "listen_context", value: patch.listenContext ?? null });
      if (patch.listenMode === true) {
        const prompt = await required(id);
        if (!prompt.listenMode) {
          const driver = await ctx.driver();
          const rows = await driver.select(
            "SELECT COUNT(*) AS n FROM prompts WHERE listen_mode = 1 AND id <> $1",
            [id],
          );
          if (num(rows[0]?.n) >= MAX_LISTEN_MODES)
            throw new Error(`You can have at most ${MAX_LISTEN_MODES} Listen modes. Remove one first.`);
        }
        columns.push({ column: "listen_mode", value: 1 });
        if (!prompt.listenMode && !hasOwn(patch, "listenOrder")) {
          columns.push({
            column: "listen_order",
            value: id,
            template: "(SELECT COALESCE(MAX(listen_order) + 1, 0) FROM prompts WHERE listen_mode = 1 AND id <> {})",
          });
        }
      } else if (patch.listenMode === false) {
        columns.push({ column: "listen_mode", value: 0 });
      }
      if (hasOwn(patch, "listenOrder"))
        columns.push({ column: "listen_order", value: Math.trunc(num(patch.listenOrder)) });
      const statements: Statement[] = [];
      const now = ctx.now();
      if (columns.length > 0) {
        columns.push({ column: "updated_at", value: now });
        statements.push(updateStatement("prompts", columns, id));
      }
      if (hasOwn(patch, "fileIds")) {
        statements.push(...promptFileStatements(id, patch.fileIds ?? []));
        if (columns.length === 0)
          statements.push({ sql: "UPDATE prompts SET updated_at = $1 WHERE id = $2", params: [now, id] });
      }
      if (statements.length === 0) return;
      const driver = await ctx.driver();
      await driver.batch(statements);
      ctx.report({ entity: "prompt", action: "updated", id });
    },

    async remove(id: string): Promise<void> {
      const prompt = await get(id);
      if (!prompt) return;
      if (prompt.builtIn) throw new Error("Built-in prompts can't be deleted. You can edit or restore them instead.");
      const driver = await ctx.driver();
      await driver.execute("DELETE FROM prompts WHERE id = $1 AND built_in = 0", [id]);
      ctx.report({ entity: "prompt", action: "deleted", id });
    },

    async duplicate(id: string): Promise<Prompt> {
      const source = await required(id);
      const driver = await ctx.driver();
      const copy = ctx.uid();
      const now = ctx.now();
      await driver.batch([
        {
          sql: `INSERT INTO prompts (id, name, content, scope, built_in, listen_mode, listen_order, listen_context,
                  created_at, updated_at) VALUES ($1, $2, $3, $4, 0, 0, 0, $5, $6, $6)`,
          params: [copy, `${source.name} (copy)`, source.content, source.scope, source.listenContext ?? null, now],
        },
        {
          sql: `INSERT INTO prompt_files (prompt_id, file_id, position)
                SELECT $1, file_id, position FROM prompt_files WHERE prompt_id = $2`,
          params: [copy, id],
        },
      ]);
      ctx.report({ entity: "prompt", action: "created", id: copy });
      return required(copy);
    },

    async restoreBuiltIn(id: string): Promise<void> {
      const prompt = await required(id);
      const entry = builtInPrompt(prompt.builtInKey);
      if (!prompt.builtIn || !entry) throw new Error("Only built-in prompts can be restored.");
      const driver = await ctx.driver();
      await driver.execute(
        "UPDATE prompts SET name = $1, content = $2, scope = $3, listen_context = $4, updated_at = $5 WHERE id = $6",
        [entry.name, entry.content, entry.scope, entry.listenContext ?? null, ctx.now(), id],
      );
      ctx.report({ entity: "prompt", action: "updated", id });
    },

    async listenModes(): Promise<Prompt[]> {
      const driver = await ctx.driver();
      const rows = await driver.select(
        `SELECT ${COLUMNS} FROM prompts p WHERE p.listen_mode = 1 ORDER BY p.listen_order, p.created_at, p.id LIMIT ${MAX_LISTEN_MODES}`,
      );
      return rows.map(toPrompt);
    },

    async setListenModes(ids: unknown[]): Promise<void> {
      const listed = JSON.stringify(distinctIds(ids).slice(0, MAX_LISTEN_MODES));
      const driver = await ctx.driver();
      const isListed = "id IN (SELECT value FROM json_each($1))";
      const position = "(SELECT key FROM json_each($1) WHERE value = prompts.id)";
      await driver.execute(
        `UPDATE prompts SET
           updated_at = CASE
             WHEN listen_mode <> (CASE WHEN ${isListed} THEN 1 ELSE 0 END) THEN $2
             WHEN ${isListed} AND listen_order <> ${position} THEN $2
             ELSE updated_at END,
           listen_mode = CASE WHEN ${isListed} THEN 1 ELSE 0 END,
           listen_order = COALESCE(${position}, 0)`,
        [listed, ctx.now()],
      );
      ctx.report({ entity: "prompt", action: "updated" });
    },
  };
}

export type PromptRepo = ReturnType<typeof createPromptRepo>;
