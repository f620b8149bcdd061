// Query shapes the repositories share: a fixed-column update, a filtered page with its
// total, the search condition of the list filters, and the removal of a parent record.
import type { DataEntity } from "./changeBus";
import type { RepoContext } from "./context";
import { num, page, updateStatement, type ColumnSet, type ParentCache } from "./rows";
import { searchPattern } from "./search";
import type { Row, SqlDriver } from "./types";

/** Runs the update when there is a column to set; answers whether it ran. */
export async function applyUpdate(ctx: RepoContext, table: string, columns: ColumnSet[], id: string): Promise<boolean> {
  if (columns.length === 0) return false;
  const driver = await ctx.driver();
  const { sql, params } = updateStatement(table, columns, id);
  await driver.execute(sql, params);
  return true;
}

/**
 * `remove` and `clear` of a table whose rows own child rows (deleted with them by the schema's
 * cascade): each reports what it changed, and `clear` also forgets the children's cached parents.
 */
export function parentRemoval(ctx: RepoContext, table: string, entity: DataEntity, children: readonly DataEntity[], parents: ParentCache) {
  return {
    async remove(id: string): Promise<void> {
      const driver = await ctx.driver();
      await driver.execute(`DELETE FROM ${table} WHERE id = $1`, [id]);
      ctx.report({ entity, action: "deleted", id });
    },

    async clear(): Promise<void> {
      const driver = await ctx.driver();
      await driver.execute(`DELETE FROM ${table}`);
      parents.clear();
      for (const cleared of [entity, ...children]) ctx.report({ entity: cleared, action: "cleared" });
    },
  };
}

/**
 * The search condition of a list: the trimmed text as a pattern parameter, matched by the
 * condition `build` writes with `match(column)`. Null without a search.
 */
export function searchCondition(
  search: string | undefined,
  params: unknown[],
  build: (match: (column: string) => string) => string,
): string | null {
  const q = (search ?? "").trim();
  if (!q) return null;
  const pattern = searchPattern(q);
  params.push(pattern.pattern);
  const placeholder = `$${params.length}`;
  return build((column) => pattern.condition(column, placeholder));
}

export interface PageQuery {
  columns: string;
  from: string;
  where: string[];
  params: unknown[];
  order: string;
  limit?: number;
  offset?: number;
}

/** One page and the count of the same filter, run at the same time. */
export async function pagedRows(driver: SqlDriver, q: PageQuery): Promise<{ rows: Row[]; total: number }> {
  const { limit, offset } = page(q.limit, q.offset);
  const filter = q.where.length ? `WHERE ${q.where.map((w) => `(${w})`).join(" AND ")}` : "";
  const n = q.params.length;
  const [rows, count] = await Promise.all([
    driver.select(`SELECT ${q.columns} FROM ${q.from} ${filter} ORDER BY ${q.order} LIMIT $${n + 1} OFFSET $${n + 2}`, [
      ...q.params,
      limit,
      offset,
    ]),
    driver.select(`SELECT COUNT(*) AS total FROM ${q.from} ${filter}`, q.params),
  ]);
  return { rows, total: num(count[0]?.total) };
}
