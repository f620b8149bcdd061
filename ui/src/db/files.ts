import type { RepoContext } from "./context";
import { cutText } from "./params";
import { applyUpdate, pagedRows, searchCondition } from "./queries";
import { FILE_TEXT_LIMIT, PREVIEW_LENGTH, PREVIEW_SOURCE_LENGTH, collapse, ellipsize, hasOwn, num, text, type ColumnSet } from "./rows";
import type { Row } from "./types";

export interface KnowledgeFile {
  id: string;
  name: string;
  mime: string;
  size: number;
  text: string;
  tokenEstimate: number;
  autoAttach: boolean;
  createdAt: number;
  updatedAt: number;
}

/**
 * A file as lists show it: without its text (up to 2 MB each), with the start of it as a short
 * preview. The text is read when the file is opened or attached (`get`, `getMany`).
 */
export type KnowledgeFileSummary = Omit<KnowledgeFile, "text"> & { preview: string };

export interface NewKnowledgeFile {
  name: string;
  mime?: string;
  size?: number;
  text?: string;
  autoAttach?: boolean;
  id?: string;
}

const SUMMARY_COLUMNS = "id, name, mime, size, token_estimate, auto_attach, created_at, updated_at";
const COLUMNS = `${SUMMARY_COLUMNS}, text`;
const LIST_COLUMNS = `${SUMMARY_COLUMNS}, substr(text, 1, ${PREVIEW_SOURCE_LENGTH}) AS preview`;

function toSummaryFields(row: Row): Omit<KnowledgeFile, "text"> {
  return {
    id: text(row.id),
    name: text(row.name),
    mime: text(row.mime),
    size: num(row.size),
    tokenEstimate: num(row.token_estimate),
    autoAttach: num(row.auto_attach) === 1,
    createdAt: num(row.created_at),
    updatedAt: num(row.updated_at),
  };
}

export function toFile(row: Row): KnowledgeFile {
  return { ...toSummaryFields(row), text: text(row.text) };
}

export function toFileSummary(row: Row): KnowledgeFileSummary {
  return { ...toSummaryFields(row), preview: ellipsize(collapse(text(row.preview)), PREVIEW_LENGTH) };
}

function fileName(name: unknown): string {
  const trimmed = text(name).trim();
  if (!trimmed) throw new Error("File name cannot be empty");
  return trimmed;
}

export const tokenEstimate = (t: string) => Math.ceil(t.length / 4);

export function createFileRepo(ctx: RepoContext) {
  return {
    /** A page of files without their text; a search matches names and texts. */
    async list(
      options: { search?: string; limit?: number; offset?: number } = {},
    ): Promise<{ items: KnowledgeFileSummary[]; total: number }> {
      const driver = await ctx.driver();
      const params: unknown[] = [];
      const search = searchCondition(options.search, params, (match) => `${match("name")} OR ${match("text")}`);
      const { rows, total } = await pagedRows(driver, {
        columns: LIST_COLUMNS,
        from: "knowledge_files",
        where: search ? [search] : [],
        params,
        order: "created_at DESC, id",
        limit: options.limit,
        offset: options.offset,
      });
      return { items: rows.map(toFileSummary), total };
    },

    async get(id: string): Promise<KnowledgeFile | null> {
      const driver = await ctx.driver();
      const rows = await driver.select(`SELECT ${COLUMNS} FROM knowledge_files WHERE id = $1`, [id]);
      return rows[0] ? toFile(rows[0]) : null;
    },

    async getMany(ids: unknown[]): Promise<KnowledgeFile[]> {
      const wanted: string[] = [];
      for (const id of ids) if (typeof id === "string" && !wanted.includes(id)) wanted.push(id);
      if (wanted.length === 0) return [];
      const driver = await ctx.driver();
      const rows = await driver.select(
        `SELECT ${COLUMNS} FROM knowledge_files WHERE id IN (SELECT value FROM json_each($1))`,
        [JSON.stringify(wanted)],
      );
      const byId = new Map(rows.map((r) => [text(r.id), toFile(r)]));
      return wanted.flatMap((id) => (byId.has(id) ? [byId.get(id)!] : []));
    },

    async create(input: NewKnowledgeFile): Promise<KnowledgeFile> {
      const name = fileName(input.name);
      const driver = await ctx.driver();
      const body = cutText(input.text ?? "", FILE_TEXT_LIMIT);
      const now = ctx.now();
      const size = typeof input.size === "number" && Number.isFinite(input.size) ? Math.max(0, Math.trunc(input.size)) : 0;
      const file: KnowledgeFile = {
        id: input.id || ctx.uid(),
        name,
        mime: input.mime || "text/plain",
        size,
        text: body,
        tokenEstimate: tokenEstimate(body),
        autoAttach: !!input.autoAttach,
        createdAt: now,
        updatedAt: now,
      };
      await driver.execute(`INSERT INTO knowledge_files (${COLUMNS}) VALUES ($1, $2, $3, $4, $5, $6, $7, $7, $8)`, [
        file.id,
        file.name,
        file.mime,
        file.size,
        file.tokenEstimate,
        file.autoAttach ? 1 : 0,
        now,
        file.text,
      ]);
      ctx.report({ entity: "file", action: "created", id: file.id });
      return file;
    },

    async update(id: string, patch: { name?: string; autoAttach?: boolean; text?: string }): Promise<void> {
      const columns: ColumnSet[] = [];
      if (hasOwn(patch, "name")) columns.push({ column: "name", value: fileName(patch.name) });
      if (hasOwn(patch, "autoAttach")) columns.push({ column: "auto_attach", value: patch.autoAttach ? 1 : 0 });
      if (hasOwn(patch, "text")) {
        const body = cutText(patch.text ?? "", FILE_TEXT_LIMIT);
        columns.push({ column: "text", value: body }, { column: "token_estimate", value: tokenEstimate(body) });
      }
      if (columns.length === 0) return;
      columns.push({ column: "updated_at", value: ctx.now() });
      await applyUpdate(ctx, "knowledge_files", columns, id);
      ctx.report({ entity: "file", action: "updated", id });
    },

    async remove(id: string): Promise<void> {
      const driver = await ctx.driver();
      await driver.batch([
        {
          // json_each raises on invalid JSON, so only valid lists are looked into.
          sql: `UPDATE meetings SET file_ids = (
                  SELECT json_group_array(value) FROM (
                    SELECT value FROM json_each(meetings.file_ids) WHERE value IS NOT $1 ORDER BY key))
                WHERE CASE WHEN json_valid(file_ids)
                  THEN EXISTS (SELECT 1 FROM json_each(meetings.file_ids) WHERE value = $1) ELSE 0 END`,
          params: [id],
        },
        { sql: "DELETE FROM knowledge_files WHERE id = $1", params: [id] },
      ]);
      ctx.report({ entity: "file", action: "deleted", id });
      ctx.report({ entity: "prompt", action: "updated" });
    },
  };
}

export type FileRepo = ReturnType<typeof createFileRepo>;
