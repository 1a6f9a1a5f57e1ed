// The operation document: member order, the step and message rules, null
// time stamps, and the error record on its own.
#include "ops/op_json.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace kavrolab::ops {
namespace {

using namespace std::chrono;

// Collects the member keys in their stored order, so comparing the vector checks the serialized
// member order and not only which members are present.
std::vector<std::string> keys(const boost::json::object& object) {
  std::vector<std::string> out;
  for (const auto& member : object) {
    out.emplace_back(member.key());
  }
  return out;
}

// Builds a running operation whose step, message and progress differ from anything a completion or
// failure would write, so each case can show which of them the output replaces. Kind is set, but
// no expected key list includes it.
Snapshot base() {
  Snapshot op;
  op.ID = "tc_0123456789abcdef0123";
  op.Kind = "toolchain";
  op.State = "running";
  op.Step = "smoke_test";
  op.Message = "Menjalankan kompilasi uji…";
  op.Progress = 93;
  op.Logs = {"a", "b"};
  op.StartedAt = base::SystemTime(1'714'554'187'250ms);
  op.UpdatedAt = base::SystemTime(1'714'554'190'007ms);
  op.CanCancel = true;
  return op;
}

// A running operation with no end time yields exactly these eleven members, with finished_at
// present as null rather than left out.
TEST(OpJSONTest, RunningOperation) {
  const boost::json::object json = opJSON(base());
  EXPECT_EQ(keys(json), (std::vector<std::string>{"id", "state", "step", "progress", "message",
                                                  "log", "can_cancel", "started_at", "updated_at",
                                                  "last_activity_at", "finished_at"}));
  EXPECT_EQ(json.at("step"), "smoke_test");
  EXPECT_EQ(json.at("log"), (boost::json::array{"a", "b"}));
  EXPECT_EQ(json.at("can_cancel"), true);
  // Time stamps are printed in UTC with millisecond precision, so the 250 ms remainder of
  // StartedAt shows as ".250".
  EXPECT_EQ(json.at("started_at"), "2024-05-01T09:03:07.250Z");
  EXPECT_EQ(json.at("updated_at"), "2024-05-01T09:03:10.007Z");
  // last_activity_at is expected to carry the same text as updated_at.
  EXPECT_EQ(json.at("last_activity_at"), json.at("updated_at"));
  EXPECT_TRUE(json.at("finished_at").is_null());
}

// For a failure, message comes from the error, as the overwritten "stale" shows. Step comes from
// the error when it has one and otherwise stays the snapshot's. A completed operation reports step
// "completed" but keeps its last message.
TEST(OpJSONTest, FailedAndCompletedOperations) {
  struct Case {
    const char* name;
    std::function<void(Snapshot&)> change;
    std::vector<std::string> keys;
    std::string step;
    std::string message;
  };
  const std::vector<std::string> common = {
      "id",         "state",      "step",       "progress",         "message",    "log",
      "can_cancel", "started_at", "updated_at", "last_activity_at", "finished_at"};
  auto with = [&](std::vector<std::string> extra) {
    std::vector<std::string> all = common;
    all.insert(all.end(), extra.begin(), extra.end());
    return all;
  };
  const Case cases[] = {
      {"failed with step and detail",
       [](Snapshot& op) {
         op.State = "failed";
         op.Message = "stale";
         // Error::Coded takes code, message, detail and step in that order, as the expected step
         // "download_cli" and the extra detail member show.
         op.Err = base::Error::Coded("TC_CLI_DOWNLOAD_FAILED", "Arduino CLI tidak dapat diunduh.",
                                     "timeout", "download_cli");
       },
       with({"error_code", "detail"}), "download_cli", "Arduino CLI tidak dapat diunduh."},
      {"failed without step or detail",
       [](Snapshot& op) {
         op.State = "failed";
         op.Err = base::Error::Coded("OPERATION_FAILED", "gagal");
       },
       with({"error_code"}), "smoke_test", "gagal"},
      {"completed with result",
       [](Snapshot& op) {
         op.State = "completed";
         op.Progress = 100;
         op.Result = boost::json::object{{"esp32_core", "3.0.7"}};
       },
       with({"result"}), "completed", "Menjalankan kompilasi uji…"},
      {"completed without result", [](Snapshot& op) { op.State = "completed"; }, common,
       "completed", "Menjalankan kompilasi uji…"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Snapshot op = base();
    c.change(op);
    // Giving every case FinishedAt equal to UpdatedAt lets one expected finished_at text serve
    // them all.
    op.FinishedAt = op.UpdatedAt;
    const boost::json::object json = opJSON(op);
    EXPECT_EQ(keys(json), c.keys);
    EXPECT_EQ(json.at("step"), boost::json::value(c.step));
    EXPECT_EQ(json.at("message"), boost::json::value(c.message));
    EXPECT_EQ(json.at("finished_at"), "2024-05-01T09:03:10.007Z");
  }
}

// The error record on its own has error_code and message, followed by step and detail only when
// they are not empty.
TEST(OpJSONTest, ErrorOnItsOwn) {
  EXPECT_EQ(keys(errorJSON(base::Error::Coded("C", "M", "D", "S"))),
            (std::vector<std::string>{"error_code", "message", "step", "detail"}));
  const boost::json::object bare = errorJSON(base::Error::Coded("C", "M"));
  EXPECT_EQ(keys(bare), (std::vector<std::string>{"error_code", "message"}));
}

}  // namespace
}  // namespace kavrolab::ops
