// The verifier filter: which verifier gets a file, the whole-file copy it
// checks, and the failures that refuse a file.
#include <gtest/gtest.h>

#include <lumo/err.h>
#include <lumo/file.h>
#include <lumo/verify.h>

#include <string>
#include <vector>

#include "support/env_scope.h"
#include "support/file_scope.h"
#include "support/mem_disk.h"
#include "support/mem_fs.h"

namespace {

// One log for all the verifiers, so that the order of steps between them can be compared too. The
// fixture empties it, and so do the tests that loop over cases.
std::vector<std::string> events;

// A verifier whose answers a test sets; everything it is asked is logged
// as "name:step".
struct TestVerifier {
  lumo_file_verifier rec;
  std::string name;
  uint32_t flags = 0;
  lumo_err_t init_error = LUMO_ERR_NONE;
  lumo_err_t write_error = LUMO_ERR_NONE;
  lumo_err_t fini_error = LUMO_ERR_NONE;
  lumo_err_t string_error = LUMO_ERR_NONE;
  std::string written;

  lumo_err_t init(lumo_file_t file, void **context, uint32_t *out) {
    events.push_back(name + ":init");
    // A failure returns before the context is set, and the tests expect no close after it.
    if (init_error)
      return lumo_error(init_error, "%s init fails", name.c_str());
    *context = this;
    *out = flags;
    return LUMO_ERR_NONE;
  }
  lumo_err_t write(void *context, void *buf, lumo_size_t size) {
    events.push_back(name + ":write");
    EXPECT_EQ(context, this);
    // Assigns and does not append, so content handed over in parts would leave only the last part
    // here and fail the comparison with the whole file.
    written.assign(static_cast<char *>(buf), size);
    return write_error ? lumo_error(write_error, "%s rejects", name.c_str())
                       : LUMO_ERR_NONE;
  }
  lumo_err_t fini(void *context) {
    events.push_back(name + ":fini");
    return fini_error ? lumo_error(fini_error, "%s fini rejects", name.c_str())
                      : LUMO_ERR_NONE;
  }
  void close(void *context) {
    events.push_back(name + ":close");
    EXPECT_EQ(context, this);
  }
  lumo_err_t verify_string(char *str, lumo_verify_string_type type) {
    events.push_back(name + ":string:" + str + ":" + std::to_string(type));
    return string_error;
  }
};

constexpr int max_verifiers = 5;
TestVerifier *verifiers[max_verifiers];

// The init and verify_string callbacks get no context, so each table index has its own static
// functions, which find their object through verifiers[I]. The record must therefore be used by
// the object at the same index, as install() arranges.
template <int I> struct Ops {
  static lumo_err_t init(lumo_file_t f, lumo_file_type_t, void **c, uint32_t *fl) {
    return verifiers[I]->init(f, c, fl);
  }
  static lumo_err_t write(void *c, void *b, lumo_size_t s) {
    return verifiers[I]->write(c, b, s);
  }
  static lumo_err_t fini(void *c) { return verifiers[I]->fini(c); }
  static void close(void *c) { verifiers[I]->close(c); }
  static lumo_err_t string(char *s, lumo_verify_string_type t) {
    return verifiers[I]->verify_string(s, t);
  }
  static constexpr lumo_file_verifier record = {
      .next = nullptr,
      .prev = nullptr,
      .name = nullptr,
      .init = init,
      .write = write,
      .fini = fini,
      .close = close,
      .verify_string = string,
  };
};

constexpr lumo_file_verifier records[max_verifiers] = {
    Ops<0>::record, Ops<1>::record, Ops<2>::record, Ops<3>::record, Ops<4>::record};

// Opens files from an in-memory file system with the verifier filter put into its slot directly. A
// test sets the flags of the verifiers it wants, installs them and opens a file; flags and errors
// are looked up at each call, so they may change after install().
class Verifiers : public ::testing::Test {
protected:
  Verifiers() {
    disk = &disks.add("mem0", std::vector<uint8_t>(8 * 512));
    memfs.register_fs();
    memfs.add("/kernel", "kernel image");
    lumo_file_filters[LUMO_FILE_FILTER_VERIFY] = lumo_verifiers_open;
    events.clear();
  }
  ~Verifiers() override {
    // The objects are members of the fixture and about to be destroyed, so the global table must
    // not keep pointing at them.
    for (TestVerifier *&v : verifiers)
      v = nullptr;
  }

  // Registers verifiers so that the list runs in the order given.
  void install(std::vector<TestVerifier *> list) {
    // Goes from last to first because a newly registered verifier comes before the earlier ones.
    // Copying the record clears its links before it is registered, and its name borrows the string
    // inside the object. The table limits the list to max_verifiers entries.
    for (size_t i = list.size(); i-- > 0;) {
      TestVerifier *v = list[i];
      verifiers[i] = v;
      v->rec = records[i];
      v->rec.name = v->name.c_str();
      lumo_verifier_register(&v->rec);
    }
  }

  lumo_file_t open(const char *name,
                   lumo_file_type_t type = LUMO_FILE_TYPE_LINUX_KERNEL) {
    lumo_errno = LUMO_ERR_NONE;
    return lumo_file_open(name, type);
  }

  // A handle left open shows as unequal counts, in the file system or in the disk below it.
  bool all_closed() { return memfs.opens == memfs.closes && disk->opens == disk->closes; }

  EnvScope env;
  FileScope files;
  MemDiskDriver disks;
  MemDisk *disk;
  MemFs memfs{"memfs"};
  TestVerifier a{{}, "a"}, b{{}, "b"}, c{{}, "c"}, d{{}, "d"}, e{{}, "e"};
};

TEST_F(Verifiers, WithoutAnInterestedVerifierTheFileIsUntouched) {
  lumo_file_t file = open("(mem0)/kernel");
  ASSERT_NE(file, nullptr) << lumo_errmsg;
  EXPECT_STREQ(file->fs->name, "memfs");
  lumo_file_close(file);

  a.flags = LUMO_VERIFY_PASS;
  install({&a});
  file = open("(mem0)/kernel");
  ASSERT_NE(file, nullptr) << lumo_errmsg;
  EXPECT_STREQ(file->fs->name, "memfs");
  // The answer to pass ends the dealings with this verifier: no write, fini or close follows, and
  // the caller gets the plain file.
  EXPECT_EQ(events, (std::vector<std::string>{"a:init"}));
  lumo_file_close(file);
}

TEST_F(Verifiers, TheContentIsCheckedWholeAndServedFromTheCheckedCopy) {
  a.flags = LUMO_VERIFY_REQUIRE;
  b.flags = LUMO_VERIFY_PASS;
  c.flags = LUMO_VERIFY_WHOLE_FILE;
  d.flags = 0;
  e.flags = LUMO_VERIFY_PASS;
  install({&a, &b, &c, &d, &e});
  lumo_file_t file = open("(mem0)/kernel");
  ASSERT_NE(file, nullptr) << lumo_errmsg;
  // c is the first to take the content, which also meets the requirement made by a. Later
  // verifiers are still asked: d, with flags of 0, checks the content as well, and e passes.
  EXPECT_EQ(events, (std::vector<std::string>{"a:init", "b:init", "c:init", "c:write",
                                              "c:fini", "c:close", "d:init", "d:write",
                                              "d:fini", "d:close", "e:init"}));
  EXPECT_EQ(c.written, "kernel image");
  EXPECT_EQ(d.written, "kernel image");
  EXPECT_STREQ(file->fs->name, "verified_read");
  EXPECT_STREQ(file->name, "(mem0)/kernel");
  EXPECT_EQ(file->size, 12u);
  EXPECT_EQ(file->offset, 0u);
  EXPECT_EQ(file->not_easily_seekable, 0);

  // What was checked is what is read, whatever the disk holds later.
  memfs.files["/kernel"].content = "KERNEL IMAGE";
  // The count is taken before reading, so that a read going back to the changed content would show
  // below. From offset 7 of 12 only 5 bytes remain, so the 16-byte request comes back short.
  size_t reads = memfs.reads.size();
  char buf[16];
  lumo_file_seek(file, 7);
  ASSERT_EQ(lumo_file_read(file, buf, sizeof buf), 5);
  EXPECT_EQ(std::string(buf, 5), "image");
  lumo_file_seek(file, 0);
  ASSERT_EQ(lumo_file_read(file, buf, 6), 6);
  EXPECT_EQ(std::string(buf, 6), "kernel");
  EXPECT_EQ(memfs.reads.size(), reads);
  lumo_file_close(file);
  EXPECT_TRUE(all_closed());
}

TEST_F(Verifiers, ARequiredCheckThatNobodyMakesRefusesTheFile) {
  a.flags = LUMO_VERIFY_REQUIRE;
  b.flags = LUMO_VERIFY_PASS;
  install({&a, &b});
  // a only demands that somebody check the file and b declines, so the list ends without a check
  // and the open fails.
  EXPECT_EQ(open("(mem0)/kernel"), nullptr);
  EXPECT_EQ(lumo_errno, LUMO_ERR_ACCESS_DENIED);
  EXPECT_STREQ(lumo_errmsg, "verification requested but nobody cares: (mem0)/kernel");
  EXPECT_TRUE(all_closed());
}

TEST_F(Verifiers, SomeFilesPassWithoutAsking) {
  a.flags = LUMO_VERIFY_REQUIRE;
  install({&a});
  for (lumo_file_type_t type :
       {lumo_file_type_t(LUMO_FILE_TYPE_LINUX_KERNEL | LUMO_FILE_TYPE_SKIP_SIGNATURE),
        0x1EU, 0x3BU}) {
    lumo_file_t file = open("(mem0)/kernel", type);
    ASSERT_NE(file, nullptr) << type << ": " << lumo_errmsg;
    EXPECT_STREQ(file->fs->name, "memfs");
    lumo_file_close(file);
  }
  // Not even an init may be logged, since these types are settled before a verifier is asked.
  EXPECT_TRUE(events.empty());

  for (uint32_t id : {7U, 13U}) {
    // The id belongs to the device the whole fixture uses, so it is set back after the loop.
    disks.dev.id = id;
    lumo_file_t file = open("(mem0)/kernel");
    ASSERT_NE(file, nullptr) << id << ": " << lumo_errmsg;
    lumo_file_close(file);
  }
  disks.dev.id = MemDiskDriver::ID;
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(all_closed());
}

TEST_F(Verifiers, EveryRejectionFailsTheOpenAndReleasesEverything) {
  // A case sets one error field through a member pointer, opens once and clears the field again,
  // so the verifiers stay installed throughout. As a passes, b is the first to take the content
  // and c the second. The logs show the rule for cleaning up: a failed init gets no close, while a
  // failed write skips fini but is still closed.
  struct Case {
    const char *what;
    lumo_err_t TestVerifier::*field;
    TestVerifier *who;
    std::vector<std::string> events;
    const char *message;
  } cases[] = {
      {"first init", &TestVerifier::init_error, &a, {"a:init"}, "a init fails"},
      {"write",
       &TestVerifier::write_error,
       &b,
       {"a:init", "b:init", "b:write", "b:close"},
       "b rejects"},
      {"fini",
       &TestVerifier::fini_error,
       &b,
       {"a:init", "b:init", "b:write", "b:fini", "b:close"},
       "b fini rejects"},
      {"later init",
       &TestVerifier::init_error,
       &c,
       {"a:init", "b:init", "b:write", "b:fini", "b:close", "c:init"},
       "c init fails"},
      {"later write",
       &TestVerifier::write_error,
       &c,
       {"a:init", "b:init", "b:write", "b:fini", "b:close", "c:init", "c:write",
        "c:close"},
       "c rejects"},
  };
  a.flags = LUMO_VERIFY_PASS;
  install({&a, &b, &c});
  for (const Case &k : cases) {
    events.clear();
    k.who->*k.field = LUMO_ERR_BAD_SIGNATURE;
    EXPECT_EQ(open("(mem0)/kernel"), nullptr) << k.what;
    EXPECT_EQ(lumo_errno, LUMO_ERR_BAD_SIGNATURE) << k.what;
    EXPECT_STREQ(lumo_errmsg, k.message) << k.what;
    EXPECT_EQ(events, k.events) << k.what;
    k.who->*k.field = LUMO_ERR_NONE;
    EXPECT_TRUE(all_closed()) << k.what;
  }
}

TEST_F(Verifiers, FilesThatCannotBeReadWholeAreRefused) {
  MemFsFile &big = memfs.add("/big", "");
  big.size_given = true;
  // 2 GiB, one more than a signed 32-bit number can hold. The file has no content, so the refusal
  // must come from the size alone.
  big.size = 0x80000000ULL;
  memfs.add("/net", "abc").size_unknown = true;
  MemFsFile &cut = memfs.add("/cut", "half");
  cut.size_given = true;
  cut.size = 8;
  memfs.add("/bad", "data").read_error = LUMO_ERR_READ_ERROR;
  memfs.add("/slow", "in pieces").max_read = 2;
  struct Case {
    const char *name;
    lumo_err_t error;
    const char *message;
  } cases[] = {
      {"(mem0)/big", LUMO_ERR_NOT_IMPLEMENTED_YET,
       "big file signature isn't implemented yet"},
      {"(mem0)/net", LUMO_ERR_NOT_IMPLEMENTED_YET,
       "big file signature isn't implemented yet"},
      {"(mem0)/cut", LUMO_ERR_FILE_READ_ERROR, "premature end of file (mem0)/cut"},
      {"(mem0)/bad", LUMO_ERR_READ_ERROR, "test read fails"},
  };
  install({&a});
  for (const Case &k : cases) {
    events.clear();
    EXPECT_EQ(open(k.name), nullptr) << k.name;
    EXPECT_EQ(lumo_errno, k.error) << k.name;
    EXPECT_STREQ(lumo_errmsg, k.message) << k.name;
    // With flags of 0 a takes the file, so it has to be closed again, but it must not be given a
    // copy that is incomplete.
    EXPECT_EQ(events, (std::vector<std::string>{"a:init", "a:close"})) << k.name;
    EXPECT_TRUE(all_closed()) << k.name;
  }
  // A driver answering in pieces still yields the whole content.
  lumo_file_t file = open("(mem0)/slow");
  ASSERT_NE(file, nullptr) << lumo_errmsg;
  // The nine bytes arrive at most two at a time, so at least five reads must be joined before the
  // write.
  EXPECT_EQ(a.written, "in pieces");
  lumo_file_close(file);
}

TEST_F(Verifiers, StringsGoToEveryVerifierUntilOneObjects) {
  char line[] = "linux /vmlinuz ro";
  EXPECT_EQ(lumo_verify_string(line, LUMO_VERIFY_COMMAND), LUMO_ERR_NONE);
  install({&a, &b, &c});
  b.string_error = LUMO_ERR_ACCESS_DENIED;
  // The refusal by b ends the round, so c is not asked and is missing from the log. The call
  // above, made with an empty list, succeeds and logs nothing.
  EXPECT_EQ(lumo_verify_string(line, LUMO_VERIFY_KERNEL_CMDLINE), LUMO_ERR_ACCESS_DENIED);
  EXPECT_EQ(events, (std::vector<std::string>{"a:string:linux /vmlinuz ro:0",
                                              "b:string:linux /vmlinuz ro:0"}));
}

} // namespace
