import { SqlJsDriver } from "./sqlJsDriver";
import { runRepositorySuite } from "./test/repositorySuite";

runRepositorySuite("repositories on the in-page engine", async () => {
  const driver = await SqlJsDriver.create();
  return { driver, close: () => driver.close() };
});
