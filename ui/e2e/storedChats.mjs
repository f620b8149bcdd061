// Stored chats for the browser tests and benchmarks, written through the simulator's SQL bridge.

/** A stored Ask chat of `pairs` questions with answers of a few KB, created `age` ms ago. */
export async function storeChat(page, id, title, pairs, answer, age) {
  await page.evaluate(
    async ({ id, title, pairs, answer, age }) => {
      const { invoke } = window.__lumerayHarness;
      const db = "sqlite:lumeray.db";
      const start = Date.now() - age;
      await invoke("plugin:sql|execute", {
        db,
        query: "INSERT INTO conversations (id, title, mode, pinned, created_at, updated_at) VALUES ($1, $2, 'ask', 0, $3, $3)",
        values: [id, title, start],
      });
      // 50 rows a statement.
      for (let first = 0; first < pairs; first += 25) {
        const rows = [];
        const values = [];
        for (let n = first; n < Math.min(pairs, first + 25); n += 1) {
          const at = start + n * 10;
          for (const [role, content, offset] of [["user", `Frage ${n} zu ${title}`, 0], ["assistant", `Antwort ${n}. ${answer}`, 1]]) {
            values.push(`${id}-${role}-${n}`, id, role, at + offset, content);
            const base = values.length - 5;
            rows.push(`($${base + 1}, $${base + 2}, $${base + 3}, $${base + 4}, $${base + 5})`);
          }
        }
        await invoke("plugin:sql|execute", {
          db,
          query: `INSERT INTO messages (id, conversation_id, role, created_at, content) VALUES ${rows.join(", ")}`,
          values,
        });
      }
      await window.__lumerayHarness.flushDatabase();
    },
    { id, title, pairs, answer, age },
  );
}
