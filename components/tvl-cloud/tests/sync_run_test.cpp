// Whole sync runs on real stores against the fake: two devices of one
// account converge (snippets, files, groups and their order, deletions,
// moves, a conflicting edit on both, which the later edit wins with the
// loser kept as a file version), each run rebuilds the trigger list once
// and registers the device once, a run whose personal pass fails still
// rebuilds what its shared pass changed, personal sync off or beside
// another back end, runs wait for each other, and device unbinding.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "sync_fixture.h"
#include "tvl_cloud/personal_checksum.h"
#include "tvl_cloud/shared_content.h"

namespace tvl_cloud::personal {
namespace {

using tvl_cloud::test::db_ok;
using tvl_cloud::test::kToken;
using tvl_cloud::test::ok;

// A device: its own store and data folder, signed in to the same account.
struct Device {
  Device(const std::string& machine, const std::string& api_base) {
    tvl_db::OpenOptions options;
    options.credentials.use_keyring = false;
    options.machine_id = [machine] { return machine; };
    db = db_ok(tvl_db::Database::open((dir.path() / "db").string(), options));
    root = db_ok(db->create_root_group());
    db_ok(db->update_config([&](tvl_models::Config& c) {
      c.cloud_token = kToken;
      c.cloud_api_base = api_base;
      c.cloud_personal_sync_enabled = true;
      c.cloud_personal_sync_confirmed = true;
    }));
    rebuilt = db->on_triggers_rebuilt([this](auto) { ++rebuilds; });
  }

  tvl_cloud::CloudResult<tvl_models::CloudSyncReport> run(bool pull_only = false) {
    rebuilds = 0;
    return run_sync({*db, endpoint, runtime}, lock, pull_only);
  }

  tvl_models::Snippet add(const std::string& group, const std::string& description,
                          const std::string& abbr, const std::string& text) {
    nlohmann::json raw = {{"description", description},
                          {"public", false},
                          {"files", {{{"filename", abbr + ".txt"}, {"content", text},
                                      {"env", "plain"}, {"abbr", abbr}}}}};
    return db_ok(db->create_snippet(group, raw.dump()));
  }

  // The library as a person sees it: each group under its parent with its
  // title and prefix, its children in order, each snippet's description
  // and each file's name, abbreviation and text.
  nlohmann::json library() {
    nlohmann::json out = nlohmann::json::object();
    for (const auto& g : db_ok(db->get_groups())) {
      nlohmann::json children = nlohmann::json::array();
      for (const auto& key : g.children) {
        const auto s = key.starts_with("snippet_id_") ? db_ok(db->get_snippet_raw(key))
                                                      : std::nullopt;
        if (!s) {
          children.push_back(key);
          continue;
        }
        nlohmann::json files = nlohmann::json::array();
        for (const auto& f : ok(collect_files(*db, *s)))
          files.push_back({f.filename, f.abbr, f.content});
        children.push_back({{"snippet", key}, {"description", s->description}, {"files", files}});
      }
      out[g.key] = {{"title", g.title}, {"parent", g.super_key}, {"prefix", g.prefix},
                    {"children", children}};
    }
    return out;
  }

  tvl_testing::TempDir dir;
  std::unique_ptr<tvl_db::Database> db;
  std::string root;
  tvl_cloud::endpoint::Endpoint endpoint{{.endpoints = tvl_cloud::test::test_endpoints()}};
  tvl_runtime::Runtime runtime{{.workers = 1, .blocking = 8}};
  tvl_sync::SyncLock lock;
  std::atomic<int> rebuilds = 0;
  tvl_db::Subscription rebuilt;
};

class SyncRunTest : public tvl_cloud::test::CloudTest {
 protected:
  std::size_t count(std::string_view method, std::string_view path) const {
    std::size_t n = 0;
    for (const auto& r : fake_.requests()) n += r.method == method && r.path == path;
    return n;
  }
};

TEST_F(SyncRunTest, TwoDevicesOfOneAccountEndWithTheSameLibrary) {
  Device a("machine-a", fake_.url());
  Device b("machine-b", fake_.url());
  const auto work = db_ok(a.db->create_group("Work", a.root));
  const auto home = db_ok(a.db->create_group("Home", a.root));
  const auto sub = db_ok(a.db->create_group("Letters", work.key));
  const auto sig = a.add(work.key, "Signature", "sig", "Regards, Ada");
  const auto addr = a.add(home.key, "Address", "addr", "1 Road");
  const auto gone = a.add(sub.key, "Old", "old", "bye");

  const auto first = ok(a.run());
  EXPECT_TRUE(first.success) << first.message;
  EXPECT_EQ(a.rebuilds, 0);  // A pushed; its library did not change
  ok(b.run());
  EXPECT_EQ(b.rebuilds, 1);
  EXPECT_EQ(b.library(), a.library());

  // Edits, a move, a deletion and a new order on A.
  auto edited = db_ok(a.db->get_file(sig.files[0])).value();
  edited.content = "Best, Ada";
  db_ok(a.db->update_file(edited.key, edited));
  db_ok(a.db->move_snippet(addr.key, work.key));
  db_ok(a.db->delete_snippet(gone.key));
  db_ok(a.db->delete_group(sub.key));
  db_ok(a.db->move_group(home.key, work.key));
  ok(a.run());
  ok(b.run());
  EXPECT_EQ(b.rebuilds, 1);
  EXPECT_EQ(b.library(), a.library());
  EXPECT_FALSE(db_ok(b.db->get_snippet_raw(gone.key)).has_value());
  EXPECT_FALSE(db_ok(b.db->get_group(sub.key)).has_value());

  // Nothing changed: no upload, no fetch and no rebuild.
  fake_.clear_requests();
  ok(b.run());
  EXPECT_EQ(b.rebuilds, 0);
  for (const auto& r : fake_.requests()) {
    EXPECT_TRUE(r.method == "GET" || r.path == "/sync/me/pull" || r.path == "/sync/pull" ||
                r.path == "/sync/library/devices")
        << r.method << " " << r.target;
    EXPECT_FALSE(r.path.starts_with("/me/snippets/")) << r.target;
  }
  EXPECT_EQ(count("PUT", "/sync/library/devices"), 1u);
}

TEST_F(SyncRunTest, BothEditedTheLaterEditWinsAndTheLoserIsKept) {
  Device a("machine-a", fake_.url());
  Device b("machine-b", fake_.url());
  const auto s = a.add(a.root, "Note", "note", "first");
  ok(a.run());
  ok(b.run());

  auto on_b = db_ok(b.db->get_file(s.files[0])).value();
  on_b.content = "from B";
  db_ok(b.db->update_file(on_b.key, on_b));
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  auto on_a = db_ok(a.db->get_file(s.files[0])).value();
  on_a.content = "from A, later";
  db_ok(a.db->update_file(on_a.key, on_a));

  ok(b.run());  // B's edit reaches the service first
  const auto report = ok(a.run());
  EXPECT_TRUE(report.success) << report.message;
  ok(b.run());
  EXPECT_EQ(db_ok(b.db->get_file(s.files[0])).value().content, "from A, later");
  EXPECT_EQ(b.library(), a.library());
  // The losing text stays where the conflict was decided.
  const auto kept = db_ok(a.db->list_file_versions(s.files[0], 0));
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept.front().content, "from B");
}

TEST_F(SyncRunTest, OffBesideAnotherBackEndAndASharedChangeRebuiltEvenWhenThePassFails) {
  Device a("machine-a", fake_.url());
  db_ok(a.db->update_config([](tvl_models::Config& c) { c.cloud_personal_sync_enabled = false; }));
  auto off = ok(a.run());
  EXPECT_EQ(off.action, "sync");
  EXPECT_EQ(off.message, "TVL Cloud already up to date; Personal gist sync is off");
  EXPECT_EQ(count("POST", "/sync/me/pull"), 0u);

  // A group shared with the account arrives in the shared pass; the
  // personal pass then refuses to run beside WebDAV.
  fake_.add_account("tok-2", {"acc-2", "bo@tvl.test", std::nullopt});
  fake_.add_org("org-1", "Acme", {{"tok-2", "admin"}, {kToken, "member"}});
  const auto sharer = client("tok-2");
  const auto made = ok(sharer.create_org_group("org-1", "Team", "", true, std::nullopt));
  tvl_models::Group group = db_ok(a.db->get_group(a.root)).value();
  group.children.clear();
  ok(sharer.put_group_content(made.group_id, 0,
                              ok(tvl_cloud::build_shared_group_content(group, {}, {}, ""))));
  db_ok(a.db->update_config([](tvl_models::Config& c) {
    c.cloud_personal_sync_enabled = true;
    c.webdav_enabled = true;
  }));
  const auto clash = a.run();
  ASSERT_FALSE(clash.has_value());
  EXPECT_EQ(clash.error().code, "byo_conflict");
  EXPECT_EQ(clash.error().status, 409);
  EXPECT_EQ(a.rebuilds, 1);
  EXPECT_EQ(db_ok(a.db->get_shared_groups()).size(), 1u);
}

TEST_F(SyncRunTest, ARunWaitsForTheRunInProgress) {
  Device a("machine-a", fake_.url());
  auto held = a.lock.hold();
  auto run = std::async(std::launch::async, [&] { return a.run(); });
  EXPECT_EQ(run.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  EXPECT_TRUE(fake_.requests().empty());
  held.unlock();
  EXPECT_TRUE(run.get().has_value());
}

TEST_F(SyncRunTest, UnbindingCountsWhatIsAlreadyGoneAsDone) {
  Device a("machine-a", fake_.url());
  struct Case {
    int status;  // 0: the fake's own answer
    bool ok;
  } cases[] = {{0, true}, {401, true}, {404, true}, {500, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    fake_.clear_faults();
    if (c.status) answer("DELETE /sync/library/devices/{id}", c.status, R"({"code":"x","message":"y"})");
    EXPECT_EQ(unbind_current_device(*a.db, a.endpoint).has_value(), c.ok);
  }
  fake_.clear_requests();
  db_ok(a.db->update_config([](tvl_models::Config& c) { c.cloud_token = ""; }));
  EXPECT_TRUE(unbind_current_device(*a.db, a.endpoint).has_value());
  db_ok(a.db->update_config([](tvl_models::Config& c) { c.cloud_token = "   "; }));
  EXPECT_TRUE(unbind_current_device(*a.db, a.endpoint).has_value());
  EXPECT_TRUE(fake_.requests().empty());
}

}  // namespace
}  // namespace tvl_cloud::personal
