/*
 * Checks the local copy of items that a remote service owns, stored under kind and id. Upserts
 * write the list fields and the sync time, while the body and the locally deleted mark are set by
 * separate calls and must survive them. Reconciling removes rows the service no longer lists. The
 * other tests cover list order, damaged columns, batches that fail half-way, the JSON forms an
 * item is read from, and the text-only reads for the full-text index.
 */
#include "ostrel/store/store.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>

namespace ostrel::store {
namespace {

using testing::TempDir;

ReplicaItem note(std::string id, std::optional<std::string> parent = std::nullopt, std::string title = "t") {
  return {"note", std::move(id), std::move(parent), std::move(title), json::Value::object({{"n", 1}}), std::nullopt};
}

struct ReplicaTest : ::testing::Test {
  TempDir dir;
  std::shared_ptr<Store> store = *Store::open(dir.path / "users" / "u1" / "replica.db");

  static std::vector<std::string> ids(const StoreResult<std::vector<ReplicaEntry>>& list) {
    EXPECT_TRUE(list) << list.error().message();
    std::vector<std::string> out;
    for (const auto& e : *list) out.push_back(e.item.id);
    return out;
  }
  // Unwraps both the result and the optional inside it. A missing row records a failure and gives
  // a default entry, so the comparisons after it can still run.
  ReplicaEntry get(const std::string& id, const std::string& kind = "note") {
    auto e = store->get_replica(kind, id);
    EXPECT_TRUE(e && *e) << id;
    return e && *e ? **e : ReplicaEntry{};
  }
};

TEST_F(ReplicaTest, UpsertReplacesListFieldsAndKeepsBodyAndMark) {
  ReplicaItem first{"note", "n1", "folder-1", "old", json::Value::object({{"b", 2}, {"a", 1}}), 77};
  ASSERT_TRUE(store->upsert_replica(first, 100));
  // The body arrives on its own and moves the sync time from 100 to 110; the next upsert moves it
  // to 200 without touching the body.
  ASSERT_TRUE(store->set_replica_body_or_placeholder("note", "n1", "正文", 110));
  ASSERT_TRUE(store->set_replica_locally_deleted("note", "n1", true));
  EXPECT_EQ(get("n1").to_json().dump(),
            R"({"kind":"note","id":"n1","parentId":"folder-1","title":"old","payload":{"a":1,"b":2},)"
            R"("remoteUpdatedAt":77,"body":"正文","syncedAt":110,"locallyDeleted":true})");

  // Empty fields overwrite as well: the parent and remote time stored before become null instead
  // of being kept.
  ReplicaItem second{"note", "n1", std::nullopt, "new", nullptr, std::nullopt};
  ASSERT_TRUE(store->upsert_replica(second, 200));
  EXPECT_EQ(get("n1").to_json().dump(),
            R"({"kind":"note","id":"n1","parentId":null,"title":"new","payload":null,)"
            R"("remoteUpdatedAt":null,"body":"正文","syncedAt":200,"locallyDeleted":true})");
  EXPECT_EQ(ids(store->list_replica("note", std::nullopt)), std::vector<std::string>{});
  EXPECT_EQ(ids(store->list_locally_deleted("note")), std::vector<std::string>{"n1"});
  auto payload_text = store->conn()->prepare("SELECT payload FROM replica");
  ASSERT_TRUE(*payload_text->step());
  // A null payload is stored as the JSON text null, not as an SQL NULL.
  EXPECT_EQ(payload_text->text(0), "null");
}

TEST_F(ReplicaTest, ListsByParentAndOrder) {
  // Lists of one kind run newest sync first and then by id: d (30), c (20), then a before b, which
  // share 10 although b was stored first. Without a parent the filter is off, so rows under p1 and
  // p2 come too. The list of all kinds goes by kind, then id.
  ASSERT_TRUE(store->upsert_replica(note("b", "p1"), 10));
  ASSERT_TRUE(store->upsert_replica(note("a", "p1"), 10));
  ASSERT_TRUE(store->upsert_replica(note("c", "p2"), 20));
  ASSERT_TRUE(store->upsert_replica(note("d"), 30));
  ASSERT_TRUE(store->upsert_replica({"folder", "a", std::nullopt, "f", json::Value::object(), std::nullopt}, 40));
  EXPECT_EQ(ids(store->list_replica("note", std::nullopt)), (std::vector<std::string>{"d", "c", "a", "b"}));
  EXPECT_EQ(ids(store->list_replica("note", "p1")), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(ids(store->list_replica("note", "none")), std::vector<std::string>{});
  EXPECT_EQ(ids(store->list_replica_all()), (std::vector<std::string>{"a", "a", "b", "c", "d"}));
  EXPECT_EQ(store->list_replica_all()->front().item.kind, "folder");
}

// A change to a row that is not stored is a success that does nothing; in particular, marking it
// deleted does not create it.
TEST_F(ReplicaTest, SettersOnMissingRowsSucceedWithoutEffect) {
  EXPECT_TRUE(store->set_replica_title("note", "x", "t"));
  EXPECT_TRUE(store->set_replica_parent("note", "x", "p"));
  EXPECT_TRUE(store->set_replica_locally_deleted("note", "x", true));
  EXPECT_TRUE(store->delete_replica("note", "x"));
  EXPECT_FALSE(*store->get_replica("note", "x"));
}

// A body may arrive before the item it belongs to. The placeholder holds it under an empty title
// and null payload until an upsert fills in the list fields. In the other order, the body must not
// blank the fields already there.
TEST_F(ReplicaTest, BodyBeforeItsItemMakesAPlaceholderThatNeverOverwrites) {
  ASSERT_TRUE(store->set_replica_body_or_placeholder("note", "early", "body text", 50));
  EXPECT_EQ(get("early").to_json().dump(),
            R"({"kind":"note","id":"early","parentId":null,"title":"","payload":null,)"
            R"("remoteUpdatedAt":null,"body":"body text","syncedAt":50,"locallyDeleted":false})");
  ASSERT_TRUE(store->upsert_replica(note("early", "p", "real title"), 60));
  EXPECT_EQ(get("early").body, "body text");
  EXPECT_EQ(get("early").item.title, "real title");

  // The item stored first: a later body keeps its list fields.
  ASSERT_TRUE(store->upsert_replica(note("late", "p", "kept"), 70));
  ASSERT_TRUE(store->set_replica_body_or_placeholder("note", "late", "b", 80));
  ReplicaEntry late = get("late");
  EXPECT_EQ(late.item.title, "kept");
  EXPECT_EQ(late.item.parent_id, "p");
  EXPECT_EQ(late.synced_at, 80);
}

TEST_F(ReplicaTest, ReconcileDeletesWhatTheServiceNoLongerLists) {
  struct Case {
    const char* name;
    std::optional<std::string> parent;
    std::vector<std::string> remote;
    std::vector<std::string> deleted;  // sorted for the comparison
  };
  // Without a parent the remote list stands for the whole kind, so an empty one deletes all four
  // notes. With p1 just a and b are compared, so c and orphan stay although they are not listed.
  // Unknown or repeated remote ids do no harm.
  const Case cases[] = {
      {"whole kind, empty list", std::nullopt, {}, {"a", "b", "c", "orphan"}},
      {"one parent", "p1", {"a", "unknown"}, {"b"}},
      {"everything still listed", std::nullopt, {"a", "b", "c", "orphan", "a"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(store->conn()->run("DELETE FROM replica"));
    ASSERT_TRUE(store->upsert_replica(note("a", "p1"), 1));
    ASSERT_TRUE(store->upsert_replica(note("b", "p1"), 1));
    ASSERT_TRUE(store->upsert_replica(note("c", "p2"), 1));
    ASSERT_TRUE(store->upsert_replica(note("orphan"), 1));
    // Shares the id b with a note, to show that reconciling notes leaves other kinds alone.
    ASSERT_TRUE(store->upsert_replica({"folder", "b", std::nullopt, "", nullptr, std::nullopt}, 1));
    ASSERT_TRUE(store->set_replica_locally_deleted("note", "b", true));  // deleted like any other
    auto deleted = store->reconcile_replica("note", c.parent, c.remote);
    ASSERT_TRUE(deleted) << deleted.error().message();
    std::ranges::sort(*deleted);
    EXPECT_EQ(*deleted, c.deleted);
    for (const auto& id : c.deleted) EXPECT_FALSE(*store->get_replica("note", id));
    EXPECT_TRUE(*store->get_replica("folder", "b"));
  }
}

TEST_F(ReplicaTest, StoredTextThatIsNotJsonReadsAsNullAndBadColumnsFailTheList) {
  ASSERT_TRUE(store->upsert_replica(note("n"), 1));
  ASSERT_TRUE(store->conn()->run("UPDATE replica SET payload = '{broken'"));
  EXPECT_TRUE(get("n").item.payload.is_null());

  // SQLite lets text sit in this column. Unlike a damaged payload, which reads as null, a sync
  // time that is not a number makes the whole list fail.
  ASSERT_TRUE(store->conn()->run("UPDATE replica SET synced_at = 'yesterday'"));
  auto list = store->list_replica("note", std::nullopt);
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().code(), "store.db");
}

// One transaction per call: a failing item answers its error and keeps what came
// before it; the whole list reports what changed per kind for the index.
TEST_F(ReplicaTest, UpsertItemsCommitsOncePerCall) {
  // The kinds come back sorted, so "http" is first although a note led the input. The ids within a
  // kind keep the order of the call, and n2, given twice, is reported twice.
  std::vector<ReplicaItem> items{
      note("n2"), {"http", "GET /x", std::nullopt, "", json::Value::array(), 5}, note("n1"), note("n2")};
  auto changes = store->upsert_replica_items(items, 300);
  ASSERT_TRUE(changes) << changes.error().message();
  ASSERT_EQ(changes->size(), 2u);
  EXPECT_EQ((*changes)[0].kind, "http");
  EXPECT_EQ((*changes)[1].kind, "note");
  EXPECT_EQ((*changes)[1].changed_ids, (std::vector<std::string>{"n2", "n1", "n2"}));
  EXPECT_EQ(get("n1").synced_at, 300);
  EXPECT_TRUE(store->upsert_replica_items({}, 1)->empty());

  ASSERT_TRUE(
      store->conn()->run("CREATE TRIGGER refuse BEFORE INSERT ON replica WHEN NEW.id = 'bad' "
                         "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  // The batch stops at the item that fails: f1 and f2 are committed, and f4 is not stored.
  std::vector<ReplicaItem> failing{note("f1"), note("f2"), note("bad"), note("f4")};
  auto failed = store->upsert_replica_items(failing, 400);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "数据库错误:refused");
  EXPECT_TRUE(*store->get_replica("note", "f1"));
  EXPECT_TRUE(*store->get_replica("note", "f2"));
  EXPECT_FALSE(*store->get_replica("note", "f4"));

  // The second payload is not valid UTF-8 and cannot become JSON text. This error keeps the
  // earlier item j1, just as the database error does.
  std::vector<ReplicaItem> unwritable{note("j1"), {"note", "j2", std::nullopt, "", "\xff", std::nullopt}};
  auto json_failed = store->upsert_replica_items(unwritable, 500);
  ASSERT_FALSE(json_failed);
  EXPECT_EQ(json_failed.error().code(), "store.json");
  EXPECT_TRUE(*store->get_replica("note", "j1"));
}

TEST(ReplicaItemJson, ObjectAndArrayForms) {
  struct Case {
    const char* json;
    bool ok;
  };
  // As an object, an item may leave out parentId and remoteUpdatedAt and may carry unknown
  // members, but title and payload must be present, even if the payload is null. As an array it
  // needs exactly six values: kind, id, parent, title, payload, remote time. A number with a
  // fraction is no valid time.
  const Case cases[] = {
      {R"({"kind":"note","id":"1","title":"","payload":null})", true},
      {R"({"kind":"note","id":"1","title":"t","payload":{},"parentId":null,"remoteUpdatedAt":5,"extra":1})", true},
      {R"(["note","1",null,"t",{"x":1},null])", true},
      {R"(["note","1",null,"t",{"x":1}])", false},
      {R"(["note","1",null,"t",{"x":1},null,7])", false},
      {R"({"kind":"note","id":"1","payload":{}})", false},
      {R"({"kind":"note","id":"1","title":"t"})", false},
      {R"({"kind":3,"id":"1","title":"t","payload":{}})", false},
      {R"({"kind":"note","id":"1","title":"t","payload":{},"remoteUpdatedAt":1.5})", false},
      {R"({"kind":"note","id":"1","title":"t","payload":{},"parentId":7})", false},
      {R"("note")", false},
  };
  for (const auto& c : cases) {
    auto item = json::read<ReplicaItem>(*json::parse_strict(c.json));
    EXPECT_EQ(item.has_value(), c.ok) << c.json << (item ? "" : " -> " + item.error().message);
  }
  auto missing = json::read<ReplicaItem>(*json::parse_strict(R"({"kind":"note","id":"1","payload":{}})"));
  EXPECT_EQ(missing.error().message, "missing field `title`");
  auto array = *json::read<ReplicaItem>(*json::parse_strict(R"(["k","i","p","t",[1],9])"));
  EXPECT_EQ(array.parent_id, "p");
  EXPECT_EQ(array.remote_updated_at, 9);
  // One element that is not an item, here the 5, makes the whole list unreadable.
  auto list = json::read<std::vector<ReplicaItem>>(*json::parse_strict(R"([["k","i",null,"t",1,null], 5])"));
  EXPECT_FALSE(list);
}

// What the full-text index reads: the texts alone, asked for in any order, the
// missing ones as none, every kind (locally deleted rows and "http" too) for a rebuild.
TEST_F(ReplicaTest, TextsComeInTheOrderAskedForWithoutTheListFields) {
  ASSERT_TRUE(store->upsert_replica(note("b", "p", "title b"), 1));
  ASSERT_TRUE(store->upsert_replica(note("a", std::nullopt, "title a"), 1));
  ASSERT_TRUE(store->upsert_replica({"http", "GET /x", std::nullopt, "", nullptr, std::nullopt}, 1));
  ASSERT_TRUE(store->set_replica_body_or_placeholder("note", "b", "body b", 2));
  ASSERT_TRUE(store->set_replica_locally_deleted("note", "a", true));
  // The texts are read without the payload, so damage there must not affect them.
  ASSERT_TRUE(store->conn()->run("UPDATE replica SET payload = 'not json' WHERE id = 'a'"));

  // The answer has one slot for each id asked, in the same order. "missing" leaves its slot empty
  // instead of shortening the list, and the repeated b is filled in twice.
  const std::vector<std::string> asked{"b", "missing", "a", "b"};
  auto texts = store->get_replica_texts("note", asked);
  ASSERT_TRUE(texts) << texts.error().message();
  ASSERT_EQ(texts->size(), 4u);
  EXPECT_EQ((*texts)[0]->title, "title b");
  EXPECT_EQ((*texts)[0]->body, "body b");
  EXPECT_FALSE((*texts)[1]);
  EXPECT_EQ((*texts)[2]->id, "a");
  EXPECT_EQ((*texts)[2]->body, std::nullopt);
  EXPECT_EQ((*texts)[3]->id, "b");
  EXPECT_TRUE(store->get_replica_texts("folder", asked)->size() == 4 &&
              !(*store->get_replica_texts("folder", asked))[0]);

  auto all = store->list_replica_texts();
  ASSERT_TRUE(all);
  std::vector<std::string> keys;
  for (const auto& t : *all) keys.push_back(t.kind + "/" + t.id);
  EXPECT_EQ(keys, (std::vector<std::string>{"http/GET /x", "note/a", "note/b"}));

  // A blob stays a blob in SQLite, so the title no longer reads as text. That fails the whole call
  // and must not look like a missing row.
  ASSERT_TRUE(store->conn()->run("UPDATE replica SET title = x'41' WHERE id = 'b'"));
  auto mismatched = store->get_replica_texts("note", asked);
  ASSERT_FALSE(mismatched);
  EXPECT_EQ(mismatched.error().code(), "store.db");
}

}  // namespace
}  // namespace ostrel::store
