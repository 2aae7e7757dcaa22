/*
 * Checks that a crash record survives the trip through its text form, that incomplete or altered
 * text is refused, and that a record counts as owned while its process runs. The parsing tests
 * work on strings alone, without record files or devices.
 */
#include "msr_record.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace {

using mivo::MsrRecord;

TEST(MsrRecord, TextReadsBackAsTheSameRecord) {
  // The value needs 40 bits, so a trip that cut it to 32 would show up as 0x80201.
  const MsrRecord record{4242, 987654321, 7, 0x1A0, 0xA000080201};
  MsrRecord read;
  ASSERT_TRUE(mivo::ParseRecord(mivo::RecordText(record), &read));
  EXPECT_EQ(read.pid, 4242);
  EXPECT_EQ(read.start_time, 987654321u);
  EXPECT_EQ(read.cpu_id, 7);
  EXPECT_EQ(read.reg, 0x1A0u);
  EXPECT_EQ(read.value, 0xA000080201u);
}

struct MalformedCase {
  const char* why;
  std::string text;
};

// Whatever a crash, a full disk or another program left, a record is used only
// when it is whole; a register other than the switch's own is never written.
TEST(MsrRecord, RejectsAnythingButAWholeRecord) {
  const std::string head = "mivo prefetcher record\n";
  const std::string body = "pid 12\nstart 34\ncpu 1\n";
  // A whole record is head, body, a register line and a value line, and the rows depart from that
  // form. The foreign register row is complete and well formed; it is refused for the number 0x10
  // alone.
  const MalformedCase cases[] = {
      {"empty", ""},
      {"no header", body + "register 0x1a4\nvalue 0x5\n"},
      {"cut short", head + body + "register 0x1a4\n"},
      {"value not a number", head + body + "register 0x1a4\nvalue five\n"},
      {"negative processor", head + "pid 12\nstart 34\ncpu -1\nregister 0x1a4\nvalue 0x5\n"},
      {"pid 0", head + "pid 0\nstart 34\ncpu 1\nregister 0x1a4\nvalue 0x5\n"},
      {"repeated field", head + body + "register 0x1a4\nvalue 0x5\nvalue 0x6\n"},
      {"unknown field", head + body + "register 0x1a4\nvalue 0x5\nextra 1\n"},
      {"foreign register", head + body + "register 0x10\nvalue 0x5\n"},
      {"trailing text", head + body + "register 0x1a4\nvalue 0x5 0x6\n"},
      {"line without value", head + body + "register 0x1a4\nvalue\n"},
  };
  for (const MalformedCase& c : cases) {
    MsrRecord record;
    EXPECT_FALSE(mivo::ParseRecord(c.text, &record)) << c.why;
  }
}

TEST(MsrRecord, OwnerIsAliveWhileItRuns) {
  // OwnRecord is given no process id, so it has to fill in the caller's.
  MsrRecord own = mivo::OwnRecord(0, 0x1A4, 0);
  EXPECT_EQ(own.pid, getpid());
  EXPECT_TRUE(mivo::RecordOwnerAlive(own));
}

}  // namespace
