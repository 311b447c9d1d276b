// The batch reader over a fake line source: how lines end, the 127
// characters DOS keeps, the file opened anew for each line and not after
// its last, a file that is gone or unreadable, and GOTO's label search.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/command/batch_file.h"
#include "platform/dos/dos.h"

namespace {

using namespace command;

// Files by path, read as the DOS services would read them; every read is
// counted, and a file can be taken away or made unreadable between reads.
struct FakeFiles {
  std::map<std::string, std::string> Files;
  std::map<std::string, int> Failing;  // path -> the DOS error its reads give
  int Reads = 0;

  LineReader Reader() {
    return LineReader{[this](const std::string& path, std::uint32_t offset, char* buffer, std::uint32_t count,
                             std::uint32_t& got) {
      ++Reads;
      got = 0;
      if (const auto failing = Failing.find(path); failing != Failing.end()) return failing->second;
      const auto file = Files.find(path);
      if (file == Files.end()) return static_cast<int>(dos::kFileNotFound);
      const std::string& bytes = file->second;
      if (offset < bytes.size()) {
        got = static_cast<std::uint32_t>(std::min<std::size_t>(count, bytes.size() - offset));
        bytes.copy(buffer, got, offset);
      }
      return static_cast<int>(dos::kOk);
    }};
  }
};

constexpr const char* kPath = "C:\\T.BAT";

// Every line of a batch file as the reader gives them, and how it ended.
struct Reading {
  std::vector<std::string> Lines;
  LineRead Ending = LineRead::Line;
};

Reading ReadAll(FakeFiles& files, BatchFile& batch) {
  Reading reading;
  std::string line;
  for (;;) {
    reading.Ending = ReadBatchLine(files.Reader(), batch, line);
    if (reading.Ending != LineRead::Line) return reading;
    reading.Lines.push_back(line);
  }
}

TEST(BatchReader, LinesEndAsDosEndsThem) {
  const std::string longLine(300, 'x');
  struct Case {
    std::string Bytes;
    std::vector<std::string> Lines;
  } cases[] = {
      {"one\r\ntwo\r\n", {"one", "two"}},
      {"one\ntwo", {"one", "two"}},              // a lone LF; the last line without a line end
      {"one\rtwo\r", {"one", "two"}},            // a lone CR
      {"one\r\r\ntwo", {"one", "", "two"}},      // CR, then CR LF: an empty line between
      {"\r\n\r\n", {"", ""}},                    // empty lines are lines
      {"one\x1atwo\r\n", {"one"}},               // a Ctrl-Z ends the file
      {"one\r\n\x1a", {"one"}},                  // nothing but a Ctrl-Z: no line
      {"", {}},
      {"a\tb \r\n", {"a\tb "}},                  // tabs and trailing blanks kept
      {longLine + "\r\nnext\r\n", {longLine.substr(0, kMaxLineLength), "next"}},  // the rest of a long line is skipped
      {std::string(255, 'y') + "\r\nafter", {std::string(kMaxLineLength, 'y'), "after"}},  // CR LF across a block's end
  };
  for (const Case& c : cases) {
    FakeFiles files;
    files.Files[kPath] = c.Bytes;
    BatchFile batch;
    batch.Path = kPath;
    const Reading reading = ReadAll(files, batch);
    EXPECT_EQ(reading.Lines, c.Lines) << c.Bytes;
    EXPECT_EQ(reading.Ending, LineRead::End) << c.Bytes;
  }
}

TEST(BatchReader, TheFileIsReadAnewForEachLine) {
  FakeFiles files;
  files.Files[kPath] = "echo one\r\necho two\r\n";
  BatchFile batch;
  batch.Path = kPath;
  std::string line;
  ASSERT_EQ(ReadBatchLine(files.Reader(), batch, line), LineRead::Line);
  EXPECT_EQ(line, "echo one");
  EXPECT_EQ(batch.Position, 10u);
  // Changed behind the reader's back: the next line is what stands at its place now.
  files.Files[kPath] = "echo one\r\necho changed\r\necho three";
  ASSERT_EQ(ReadBatchLine(files.Reader(), batch, line), LineRead::Line);
  EXPECT_EQ(line, "echo changed");
  ASSERT_EQ(ReadBatchLine(files.Reader(), batch, line), LineRead::Line);
  EXPECT_EQ(line, "echo three");
  EXPECT_TRUE(batch.Finished);
  // After a last line without a line end the file is not read again: had
  // that line deleted the file, nothing would notice.
  const int reads = files.Reads;
  files.Files.erase(kPath);
  EXPECT_EQ(ReadBatchLine(files.Reader(), batch, line), LineRead::End);
  EXPECT_EQ(files.Reads, reads);
}

TEST(BatchReader, AFileThatIsGoneOrUnreadable) {
  struct Case {
    const char* Name;
    bool Remove;    // the file is deleted after the first line
    int Failure;    // or its reads fail with this error (0: they do not)
    LineRead Next;  // what the reader gives for the second line
  } cases[] = {
      {"deleted itself", true, 0, LineRead::Gone},
      {"its directory gone", false, dos::kPathNotFound, LineRead::Gone},
      {"there but unreadable", false, dos::kAccessDenied, LineRead::Missing},
      {"on a drive no longer ready", false, dos::kNotReady, LineRead::Missing},
  };
  for (const Case& c : cases) {
    FakeFiles files;
    files.Files[kPath] = "del T.BAT\r\necho never\r\n";
    BatchFile batch;
    batch.Path = kPath;
    std::string line;
    ASSERT_EQ(ReadBatchLine(files.Reader(), batch, line), LineRead::Line) << c.Name;
    if (c.Remove) files.Files.erase(kPath);
    if (c.Failure != 0) files.Failing[kPath] = c.Failure;
    EXPECT_EQ(ReadBatchLine(files.Reader(), batch, line), c.Next) << c.Name;
    EXPECT_EQ(line, "") << c.Name;
  }
}

TEST(BatchReader, GotoFindsTheLineAfterTheLabel) {
  const std::string bytes =
      "@echo off\r\n"
      "goto end\r\n"
      ":remove\r\n"
      "echo removing\r\n"
      "  :LongLabel1 with words\r\n"
      "echo long\r\n"
      ":end";
  struct Case {
    const char* Label;
    bool Found;
    std::vector<std::string> After;  // the lines read after the jump
  } cases[] = {
      {"remove", true, {"echo removing", "  :LongLabel1 with words", "echo long", ":end"}},
      {"REMOVE", true, {"echo removing", "  :LongLabel1 with words", "echo long", ":end"}},
      {"longlabel2", true, {"echo long", ":end"}},  // eight characters count
      {"end", true, {}},                              // the last line: nothing after it
      {"nowhere", false, {"goto end", ":remove", "echo removing", "  :LongLabel1 with words", "echo long", ":end"}},
      {"remov", false, {"goto end", ":remove", "echo removing", "  :LongLabel1 with words", "echo long", ":end"}},
  };
  for (const Case& c : cases) {
    FakeFiles files;
    files.Files[kPath] = bytes;
    BatchFile batch;
    batch.Path = kPath;
    std::string line;
    ASSERT_EQ(ReadBatchLine(files.Reader(), batch, line), LineRead::Line);
    EXPECT_EQ(GoToLabel(files.Reader(), batch, c.Label), c.Found) << c.Label;
    EXPECT_EQ(ReadAll(files, batch).Lines, c.After) << c.Label;
  }
  // A file that is gone has no label; the batch stays where it was.
  FakeFiles files;
  BatchFile batch;
  batch.Path = kPath;
  batch.Position = 11;
  EXPECT_FALSE(GoToLabel(files.Reader(), batch, "end"));
  EXPECT_EQ(batch.Position, 11u);
}

}  // namespace
