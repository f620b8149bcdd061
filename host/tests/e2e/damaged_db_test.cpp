// A damaged library file in the real host with the UI bundle (run under xvfb-run by ctest): the
// dashboard says the database cannot be opened, its "move aside" action renames the file beside
// itself and opens a new one, and the notice names where the old file went.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <optional>
#include <random>
#include <regex>
#include <string>

#include "e2e/e2e_support.h"

namespace {

using e2e::Host;
using e2e::Json;
using e2e::Sandbox;
namespace fs = std::filesystem;

const char* kMoveAside = "Move the damaged database aside and start empty";

fs::path library_dir(const Sandbox& box) { return box.root / "config" / "app.sorvanta.desktop"; }

std::string read_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Runs `body` (the body of an async function; `until(f)` waits in the page, up to 60 s, for f()
// to be true and answers whether it was) in the window `label` and answers what it returns. It is
// sent again while the page is not there to run it; the first answer of any sending counts.
std::optional<Json> in_page(Host& host, const std::string& label, const std::string& kind, const std::string& body) {
  auto deadline = e2e::Clock::now() + e2e::kLongWait;
  for (int i = 0; e2e::Clock::now() < deadline; ++i) {
    host.run_script(label,
                    "(async () => { const b = window.__SORVANTA__;"
                    " const until = async (f) => { for (let i = 0; i < 1200; i++) { if (f()) return true;"
                    "   await new Promise((r) => setTimeout(r, 50)); } return !!f(); };" +
                        body +
                        "})().then((value) => window.__SORVANTA__.emit('fixture://report',"
                        " {label: window.__SORVANTA__.label, kind: '" + kind + "-" + std::to_string(i) +
                        "', value}), (error) => window.__SORVANTA__.emit('fixture://report',"
                        " {label: window.__SORVANTA__.label, kind: '" + kind + "-" + std::to_string(i) +
                        "', thrown: String(error)}));");
    auto r = host.wait_report(
        [&](const Json& r) { return r.value("label", "") == label && r.value("kind", "").rfind(kind + "-", 0) == 0; },
        std::chrono::seconds(10));
    if (!r) continue;
    if (r->contains("thrown")) {
      ADD_FAILURE() << kind << " threw " << (*r)["thrown"];
      return std::nullopt;
    }
    return (*r)["value"];
  }
  ADD_FAILURE() << kind << ": the page never answered";
  return std::nullopt;
}

class DamagedDatabase : public ::testing::Test {
 protected:
  // A library the host wrote itself: its tables and 200 meetings, folded into the one file.
  static inline std::string* whole = nullptr;
  static void SetUpTestSuite() {
    Sandbox box;
    {
      Host host(box, {});
      auto written = in_page(host, "main", "fill",
                             "await b.invoke('plugin:sql|load', {db: 'sqlite:lumeray.db'});"
                             "const filler = 'm'.repeat(400);"
                             "for (let i = 0; i < 200; i++) await b.invoke('plugin:sql|execute', {db: 'sqlite:lumeray.db',"
                             "  query: 'INSERT INTO meetings (id, title, started_at, created_at, updated_at)"
                             " VALUES ($1, $2, 1, 1, 1)', values: ['m' + i, filler + i]});"
                             "return (await b.invoke('plugin:sql|select', {db: 'sqlite:lumeray.db',"
                             "  query: 'SELECT count(*) AS n FROM meetings', values: []}))[0].n;");
      ASSERT_EQ(written, Json(200)) << host.log();
      host.run_script("main", "window.__SORVANTA__.invoke('exit_app');");
      ASSERT_EQ(host.wait_exit(), std::optional<int>(0)) << host.log();
    }
    const fs::path file = library_dir(box) / "lumeray.db";
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &raw), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(raw, "PRAGMA wal_checkpoint(TRUNCATE); PRAGMA journal_mode = DELETE", nullptr, nullptr, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(raw);
    sqlite3_close(raw);
    whole = new std::string(read_bytes(file));
  }
  static void TearDownTestSuite() {
    delete whole;
    whole = nullptr;
  }
};

// Each kind of damage: the dashboard offers to move the file aside; afterwards the damaged
// bytes sit beside the new library untouched, the dashboard opens its pages on the new one,
// which takes writes, and the notice says where the old file is.
TEST_F(DamagedDatabase, TheDashboardMovesItAsideAndStartsOnANewLibrary) {
  ASSERT_TRUE(whole && whole->size() > 100000) << "no library to damage";
  std::mt19937 noise(35);
  std::string random(whole->size(), '\0');
  std::generate(random.begin(), random.end(), [&] { return static_cast<char>(noise()); });
  struct Case {
    const char* name;
    std::string bytes;
    bool rows_back;  // rows of the old file come back into the new one
  };
  const std::vector<Case> cases = {
      // The meetings, written last, fill the file's last ~85 kB: the cut, inside a page, takes
      // about half of them.
      {"truncated", whole->substr(0, whole->size() - 42000), true},
      {"zeroed", std::string(whole->size(), '\0'), false},
      {"random bytes", random, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    const fs::path dir = library_dir(box);
    fs::create_directories(dir);
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
    { std::ofstream(dir / "lumeray.db", std::ios::binary) << c.bytes; }

    Host host(box, {});
    ASSERT_TRUE(in_page(host, "main", "open", "await b.invoke('open_dashboard', {route: '/'}); return true;"))
        << host.log();
    auto notice = in_page(host, "dashboard", "notice",
                          "const button = () => [...document.querySelectorAll('button')]"
                          "  .find((x) => x.textContent.trim() === '" + std::string(kMoveAside) + "');"
                          "if (!(await until(button))) return {alert: document.querySelector('[role=alert]')?.innerText ?? null};"
                          "const alert = document.querySelector('[role=alert]')?.innerText ?? null;"
                          "if (!window.__movedAside) { window.__movedAside = true; button().click(); }"
                          "return {clicked: true, alert};");
    ASSERT_TRUE(notice) << host.log();
    ASSERT_EQ((*notice)["clicked"], true) << "no way to move the file aside: " << *notice << "\n" << host.log();
    EXPECT_NE((*notice)["alert"].get<std::string>().find("Couldn't open the local database"), std::string::npos)
        << *notice;

    // The old file beside the new one, byte for byte.
    auto aside = e2e::poll_until(
        [&]() -> std::optional<fs::path> {
          for (const auto& e : fs::directory_iterator(dir))
            if (e.path().filename().string().rfind("lumeray.db.damaged-", 0) == 0) return e.path();
          return std::nullopt;
        },
        e2e::kLongWait);
    ASSERT_TRUE(aside) << "nothing was moved aside\n" << host.log();
    EXPECT_TRUE(std::regex_match(aside->filename().string(),
                                 std::regex("lumeray\\.db\\.damaged-20[0-9]{2}-[01][0-9]-[0-3][0-9]-[0-9]{6}")))
        << *aside;
    EXPECT_TRUE(read_bytes(*aside) == c.bytes) << "the damaged file was changed";

    // The dashboard on the new library, with the notice; then a write through the page.
    auto opened = in_page(host, "dashboard", "opened",
                          "const said = () => document.body.innerText.includes('The damaged database was moved aside');"
                          "const nav = () => document.querySelector('nav[aria-label=\"Übersicht\"]');"
                          "const ok = await until(() => said() && nav());"
                          "const wrote = await b.invoke('plugin:sql|execute', {db: 'sqlite:lumeray.db',"
                          "  query: \"INSERT INTO meetings (id, title, started_at, created_at, updated_at)"
                          " VALUES ('after', 'after', 1, 1, 1)\", values: []}).then(() => true, (e) => String(e));"
                          "return {ok, nav: !!nav(), wrote, text: document.body.innerText};");
    ASSERT_TRUE(opened) << host.log();
    EXPECT_EQ((*opened)["ok"], true) << (*opened)["text"];
    EXPECT_EQ((*opened)["nav"], true) << "the dashboard's pages did not load";
    EXPECT_EQ((*opened)["wrote"], true);
    const std::string text = (*opened)["text"];
    EXPECT_NE(text.find("It is kept as " + aside->string() + "."), std::string::npos) << text;
    EXPECT_EQ(text.find("entries could still be read") != std::string::npos, c.rows_back) << text;

    host.run_script("main", "window.__SORVANTA__.invoke('exit_app');");
    ASSERT_EQ(host.wait_exit(), std::optional<int>(0)) << host.log();

    // The new file is a sound library holding the write and what could be read of the old.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2((dir / "lumeray.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    auto number = [&](const char* sql) {
      sqlite3_stmt* st = nullptr;
      int64_t n = -1;
      if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
        n = sqlite3_column_int64(st, 0);
      sqlite3_finalize(st);
      return n;
    };
    EXPECT_EQ(number("SELECT count(*) FROM meetings WHERE id = 'after'"), 1);
    int64_t kept = number("SELECT count(*) FROM meetings WHERE id <> 'after'");
    if (c.rows_back) {
      EXPECT_GT(kept, 0);
      EXPECT_LT(kept, 200);
    } else {
      EXPECT_EQ(kept, 0);
    }
    sqlite3_close(db);
  }
}

}  // namespace
