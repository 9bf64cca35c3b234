// The file requests on a temporary home: paths as the page names them (tilde, a folder to
// take them against, "../" followed as written), text and bytes, and the system's message
// for what fails.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "jov_desktop_api/file_path.hpp"
#include "request_runner.hpp"
#include "test_support/temp_dir.hpp"

namespace jov_desktop {
namespace {

namespace jov = jov_proto::proto::jov;
using testing::AnswerSubmessage;
using S = testing::RequestSubmessage;

jov::FilePath file_path(std::string path, std::optional<std::string> relative_to = std::nullopt,
                        std::optional<bool> expand = std::nullopt) {
  jov::FilePath p;
  p.path = std::move(path);
  p.relative_to = std::move(relative_to);
  p.expand_tilde_in_path = expand;
  return p;
}

TEST(FilePath, ResolvesAsThePageNamesIt) {
  auto env = jov_os_shim::env::Env::fake({{"HOME", "/home/ann"}});
  auto no_home = jov_os_shim::env::Env::fake({});
  auto bad_home = jov_os_shim::env::Env::fake({{"HOME", "/home/\xff"}});
  struct Case {
    jov::FilePath in;
    const jov_os_shim::env::Env* env;
    std::string out;
  } cases[] = {
      {file_path("~/notes.txt", std::nullopt, true), &env, "/home/ann/notes.txt"},
      {file_path("~", std::nullopt, true), &env, "/home/ann"},
      {file_path("~/notes.txt"), &env, "~/notes.txt"},
      {file_path("~/notes.txt", std::nullopt, false), &env, "~/notes.txt"},
      {file_path("~bob/notes.txt", std::nullopt, true), &env, "~bob/notes.txt"},
      {file_path("a/~/b", std::nullopt, true), &env, "a/~/b"},
      {file_path("~/notes.txt", std::nullopt, true), &no_home, "~/notes.txt"},
      {file_path("~/notes.txt", std::nullopt, true), &bad_home, "~/notes.txt"},
      {file_path("notes.txt", "/srv/data"), &env, "/srv/data/notes.txt"},
      {file_path("/etc/hosts", "/srv/data"), &env, "/etc/hosts"},
      {file_path("../x", "/srv/data"), &env, "/srv/data/../x"},
      {file_path("x", "~/dir", true), &env, "/home/ann/dir/x"},
      {file_path("~/x", "/srv", true), &env, "/home/ann/x"},
      {file_path("x", "~/dir"), &env, "~/dir/x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in.path + " against " + c.in.relative_to.value_or("(nothing)"));
    EXPECT_EQ(jov_desktop_api::files::resolve(c.in, *c.env).native(), c.out);
  }
}

class FileRequests : public ::testing::Test {
 protected:
  FileRequests() {
    runner.ctx = jov_os_shim::Context::with(
        jov_os_shim::fs::Fs::real(), jov_os_shim::env::Env::fake({{"HOME", home.path().string()}}),
        jov_os_shim::platform::Platform::real());
  }

  std::string read_text(jov::FilePath path) {
    jov::ReadFileRequest r;
    r.path = std::move(path);
    auto out = runner.answer<AnswerSubmessage::ReadFileResponse>(S::ReadFileRequest{r});
    auto* text =
        out.type ? std::get_if<jov::read_file_response::Type::Text>(&out.type->value) : nullptr;
    return text ? text->value : "(not text)";
  }

  test_support::TempDir home{"jov-files"};
  testing::RequestRunner runner;
};

TEST_F(FileRequests, WriteAppendAndReadTextAndBytes) {
  jov::WriteFileRequest write;
  write.path = file_path("~/notes.txt", std::nullopt, true);
  write.data = jov::write_file_request::Data(jov::write_file_request::Data::Text{"first\n"});
  EXPECT_EQ(runner.outcome(S::WriteFileRequest{write}), "success");
  jov::AppendToFileRequest append;
  append.path = file_path("notes.txt", home.path().string());
  append.data = jov::append_to_file_request::Data(
      jov::append_to_file_request::Data::Binary{{'s', 'e', 'c', '\n'}});
  EXPECT_EQ(runner.outcome(S::AppendToFileRequest{append}), "success");
  EXPECT_EQ(test_support::read_file(home / "notes.txt"), "first\nsec\n");
  EXPECT_EQ(read_text(file_path((home / "notes.txt").string())), "first\nsec\n");
  // Appending creates a missing file; writing replaces the whole content.
  append.path = file_path((home / "new.txt").string());
  EXPECT_EQ(runner.outcome(S::AppendToFileRequest{append}), "success");
  EXPECT_EQ(test_support::read_file(home / "new.txt"), "sec\n");
  write.data =
      jov::write_file_request::Data(jov::write_file_request::Data::Binary{{0x00, 0xff, 0x80}});
  EXPECT_EQ(runner.outcome(S::WriteFileRequest{write}), "success");

  // Bytes as asked; as text, bytes that are not UTF-8 are refused.
  jov::ReadFileRequest read;
  read.path = file_path("~/notes.txt", std::nullopt, true);
  read.is_binary_file = true;
  auto bytes = runner.answer<AnswerSubmessage::ReadFileResponse>(S::ReadFileRequest{read});
  ASSERT_TRUE(bytes.type);
  EXPECT_EQ(std::get<jov::read_file_response::Type::Data>(bytes.type->value).value,
            (std::vector<std::uint8_t>{0x00, 0xff, 0x80}));
  read.is_binary_file = false;
  EXPECT_EQ(runner.outcome(S::ReadFileRequest{read}), "stream did not contain valid UTF-8");
}

// A page may read a file of up to 32 MiB; a larger one is refused by name, as text or as
// bytes. The files are sparse: they take no room on disk.
TEST_F(FileRequests, AFileLargerThanTheReadLimitIsRefused) {
  constexpr std::uintmax_t kLimit = 32u << 20;
  const auto at_limit = home / "at-limit", over = home / "over";
  std::ofstream(at_limit).close();
  std::ofstream(over).close();
  std::filesystem::resize_file(at_limit, kLimit);
  std::filesystem::resize_file(over, kLimit + 1);
  jov::ReadFileRequest read;
  read.is_binary_file = true;
  read.path = file_path(at_limit.string());
  auto whole = runner.answer<AnswerSubmessage::ReadFileResponse>(S::ReadFileRequest{read});
  ASSERT_TRUE(whole.type);
  EXPECT_EQ(std::get<jov::read_file_response::Type::Data>(whole.type->value).value.size(), kLimit);
  read.path = file_path(over.string());
  for (bool binary : {true, false}) {
    read.is_binary_file = binary;
    EXPECT_EQ(runner.outcome(S::ReadFileRequest{read}),
              over.string() + " is larger than 33554432 bytes");
  }
}

TEST_F(FileRequests, FailuresCarryTheSystemsMessage) {
  std::filesystem::create_directory(home / "folder");
  test_support::write_file(home / "file", "x");
  const std::string h = home.path().string();
  jov::ReadFileRequest read;
  read.path = file_path(h + "/missing");
  EXPECT_EQ(runner.outcome(S::ReadFileRequest{read}), "No such file or directory (os error 2)");
  read.path = file_path(h + "/folder");
  EXPECT_NE(runner.outcome(S::ReadFileRequest{read}), "ReadFileResponse");
  jov::WriteFileRequest write;
  write.path = file_path(h + "/folder");
  EXPECT_EQ(runner.outcome(S::WriteFileRequest{write}), "Is a directory (os error 21)");
  write.path = file_path(h + "/no/such/folder/file");
  EXPECT_EQ(runner.outcome(S::WriteFileRequest{write}), "No such file or directory (os error 2)");
  jov::ContentsOfDirectoryRequest list;
  list.directory = file_path(h + "/file");
  EXPECT_EQ(runner.outcome(S::ContentsOfDirectoryRequest{list}), "Not a directory (os error 20)");
  jov::DestinationOfSymbolicLinkRequest link;
  link.path = file_path(h + "/file");
  EXPECT_EQ(runner.outcome(S::DestinationOfSymbolicLinkRequest{link}),
            "Invalid argument (os error 22)");
  // A path the request needs and does not carry.
  EXPECT_EQ(runner.outcome(S::ReadFileRequest{}), "No path provided");
  EXPECT_EQ(runner.outcome(S::WriteFileRequest{}), "No path provided");
  EXPECT_EQ(runner.outcome(S::ContentsOfDirectoryRequest{}), "No path provided");
  EXPECT_EQ(runner.outcome(S::DestinationOfSymbolicLinkRequest{}), "No path provided");
  EXPECT_EQ(runner.outcome(S::CreateDirectoryRequest{}), "No path provided");
  // A FIFO nobody reads is refused at once instead of holding the request.
  ASSERT_EQ(::mkfifo((home / "fifo").c_str(), 0600), 0);
  write.path = file_path(h + "/fifo");
  EXPECT_EQ(runner.outcome(S::WriteFileRequest{write}), "No such device or address (os error 6)");
}

TEST_F(FileRequests, FoldersLinksAndDotDotAsWritten) {
  const std::string h = home.path().string();
  jov::CreateDirectoryRequest create;
  create.path = file_path("~/a/b/c", std::nullopt, true);
  EXPECT_EQ(runner.outcome(S::CreateDirectoryRequest{create}),
            "No such file or directory (os error 2)");
  create.recursive = true;
  EXPECT_EQ(runner.outcome(S::CreateDirectoryRequest{create}), "success");
  EXPECT_TRUE(std::filesystem::is_directory(home / "a/b/c"));
  create.recursive = false;
  EXPECT_EQ(runner.outcome(S::CreateDirectoryRequest{create}), "File exists (os error 17)");
  create.path = file_path("d", h + "/a");
  EXPECT_EQ(runner.outcome(S::CreateDirectoryRequest{create}), "success");

  test_support::write_file(home / "a/z.txt", "z");
  test_support::write_file(home / "a/.hidden", "h");
  std::filesystem::create_symlink("b/c", home / "a/link");
  jov::ContentsOfDirectoryRequest list;
  list.directory = file_path("~/a/b/../", std::nullopt, true);
  auto names = runner.answer<AnswerSubmessage::ContentsOfDirectoryResponse>(
      S::ContentsOfDirectoryRequest{list});
  EXPECT_EQ(names.file_names, (std::vector<std::string>{".hidden", "b", "d", "link", "z.txt"}));

  jov::DestinationOfSymbolicLinkRequest link;
  link.path = file_path("a/link", h);
  auto destination = runner.answer<AnswerSubmessage::DestinationOfSymbolicLinkResponse>(
      S::DestinationOfSymbolicLinkRequest{link});
  ASSERT_TRUE(destination.destination);
  EXPECT_EQ(destination.destination->path, "b/c");
  EXPECT_EQ(destination.destination->relative_to, std::nullopt);

  // "../" is followed as the page wrote it, also out of the folder it is taken against.
  jov::ReadFileRequest read;
  read.path = file_path("../z.txt", h + "/a/b");
  EXPECT_EQ(read_text(*read.path), "z");
}

}  // namespace
}  // namespace jov_desktop
