// Users of normal mode: the records, the check with its prompts and its
// doubling delay, where the superusers come from, the guarded menu keys
// and entries, and the passcheck plug-in with lumo-mkpasswd's lines.
#include <gtest/gtest.h>

#include <lumo/auth.h>
#include <lumo/cmdline.h>
#include <lumo/env.h>
#include <lumo/err.h>
#include <lumo/kernel.h>
#include <lumo/menu.h>
#include <lumo/normal.h>
#include <lumo/passcheck.h>
#include <lumo/script.h>
#include <lumo/term.h>
#include <lumo/time.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/menu_harness.h"
#include "support/no_heap.h"
#include "support/run_command.h"

// Plays scripted key presses into the user check and compares the error it returns, the text it
// prints and the keys it leaves unread. A test usually sets superusers, adds users through
// passcheck script lines or direct calls, queues keys, and then calls check(), run() or the menu,
// which read them. The user records and the failure delay are shared state that outlives a single
// check, so cases that follow one another deauthenticate users or depend on their order. The delay
// is measured on a clock that moves when it is read, and the hash line format is tested on its own
// without the fixture.
LUMO_EXTERN_C void lumo_mod_init_sha2digest(lumo_dl_t mod);
LUMO_EXTERN_C void lumo_mod_fini_sha2digest(void);
LUMO_EXTERN_C void lumo_mod_init_passcheck(lumo_dl_t mod);
LUMO_EXTERN_C void lumo_mod_fini_passcheck(void);

namespace {

// Every reading of the clock is step ms after the one before; the test
// reads how far it went.
struct CountingClock {
  // Time and step are function-local statics because tick() is installed as a plain function and
  // gets no object. Two clocks would therefore share one time.
  static uint64_t &now() {
    static uint64_t t;
    return t;
  }
  static uint64_t &step() {
    static uint64_t s;
    return s;
  }
  // Advances first and returns the new value: with a step of 1 the first reading is 1, and now()
  // tells how many readings there were.
  static uint64_t tick() { return now() += step(); }
  explicit CountingClock(uint64_t ms) {
    now() = 0;
    step() = ms;
    lumo_install_get_time_ms(tick);
  }
};

// The closing carriage return is the Enter that ends a prompt or a command line, so typed("pw")
// gives three keys.
std::vector<int> typed(const std::string &text) {
  std::vector<int> keys(text.begin(), text.end());
  keys.push_back('\r');
  return keys;
}

// A name and a password typed at the two prompts.
std::vector<int> answer(const std::string &name, const std::string &password) {
  // Both parts carry their own Enter: answer("root", "s3cret") is 5 + 7 = 12 keys.
  std::vector<int> keys = typed(name), more = typed(password);
  keys.insert(keys.end(), more.begin(), more.end());
  return keys;
}

// Runs the check inside the menu harness, with the passcheck commands available to scripts. The
// base is built before this constructor and destroyed after this destructor, so the modules come
// and go while the harness stands.
class Auth : public MenuHarness {
protected:
  Auth() {
    lumo_register_core_commands();
    // The digest goes in before passcheck, whose pbkdf2-sha512 lines are computed with SHA-512;
    // the destructor takes the two out in reverse order.
    lumo_mod_init_sha2digest(nullptr);
    lumo_mod_init_passcheck(nullptr);
  }
  ~Auth() override {
    lumo_mod_fini_passcheck();
    lumo_mod_fini_sha2digest();
  }

  // Queues the keys one by one. What a check does not read stays queued and would answer the next
  // prompt, which is why tests look at keys_.left().
  void press(const std::vector<int> &keys) {
    for (int k : keys)
      keys_.press({k});
  }
  // Queues the answers and checks nothing itself, so it has to come before the check(), run() or
  // menu call that prompts.
  void login(const std::string &name, const std::string &password) {
    press(answer(name, password));
  }
  lumo_err_t run(const std::string &script) {
    // Cleared before the script so that an old error cannot be taken for its own, and again
    // afterwards so that an expected failure does not leak into the next call. lumo_errmsg is not
    // touched, so a test can still read the message after run().
    lumo_errno = LUMO_ERR_NONE;
    lumo_err_t err = lumo_script_execute_sourcecode(script.c_str());
    lumo_errno = LUMO_ERR_NONE;
    return err;
  }
  // Returns the verdict and clears lumo_errno, as a refusal is an expected result here. With
  // nullptr as the list, the superusers alone are admitted.
  lumo_err_t check(const char *userlist) {
    lumo_err_t err = lumo_auth_check_authentication(userlist);
    lumo_errno = LUMO_ERR_NONE;
    return err;
  }
};

// superusers is unset here, which turns the check off even when a list names alice. No key is
// queued, and the empty output shows that no prompt came up.
TEST_F(Auth, WithoutSuperusersEveryoneIsLetInSilently) {
  EXPECT_EQ(check(nullptr), LUMO_ERR_NONE);
  EXPECT_EQ(check("alice"), LUMO_ERR_NONE);
  EXPECT_EQ(printed(), "");
  EXPECT_EQ(keys_.left(), 0u);
}

// Runs one table of logins against two registered users. The verdict depends on both the password
// and the name: root's right password is refused where superusers is bob and the list names alice.
TEST_F(Auth, TheChecksVerdicts) {
  // root has a plain password, bob a hashed one.
  ASSERT_EQ(run("passcheck.plain root s3cret"), LUMO_ERR_NONE);
  // The line asks for 2 iterations, with a salt of 16 hex digits, or 8 bytes, and a key of 64
  // digits, or 32 bytes. The table logs bob in with the word "password".
  ASSERT_EQ(run("passcheck.hashed bob pbkdf2-sha512:2:73616c7473616c74:"
                "2d1059f379348cbabab4ba06d4d4e0238d169da9e7d97c25aa3881fdba7ca300"),
            LUMO_ERR_NONE);
  struct Case {
    const char *name;
    // An empty value differs from an unset variable: it still demands a login but names nobody, so
    // root gets in just where the user list names root.
    const char *superusers;
    const char *userlist;
    // Exactly the keys the prompts consume, since the loop requires an empty queue afterwards. 27
    // is Escape.
    std::vector<int> keys;
    lumo_err_t result;
  } cases[] = {
      {"right plain password", "root", nullptr, answer("root", "s3cret"), LUMO_ERR_NONE},
      {"right hashed password, listed", "root", "alice,bob", answer("bob", "password"),
       LUMO_ERR_NONE},
      {"wrong password", "root", nullptr, answer("root", "s3cre"),
       LUMO_ERR_ACCESS_DENIED},
      {"unknown name", "root", nullptr, answer("eve", "s3cret"), LUMO_ERR_ACCESS_DENIED},
      {"right password, not listed", "bob", "alice", answer("root", "s3cret"),
       LUMO_ERR_ACCESS_DENIED},
      {"Escape at the name", "root", nullptr, {'r', 27}, LUMO_ERR_ACCESS_DENIED},
      {"Escape at the password",
       "root",
       nullptr,
       {'r', '\r', 's', 27},
       LUMO_ERR_ACCESS_DENIED},
      {"empty superusers", "", nullptr, answer("root", "s3cret"), LUMO_ERR_ACCESS_DENIED},
      {"empty superusers, listed", "", "root", answer("root", "s3cret"), LUMO_ERR_NONE},
  };
  for (const Case &c : cases) {
    lumo_env_set("superusers", c.superusers);
    press(c.keys);
    // Emptied right before the check, so that printed() holds this case's prompts alone.
    OutputCapture::text().clear();
    EXPECT_EQ(check(c.userlist), c.result) << c.name;
    EXPECT_EQ(keys_.left(), 0u) << c.name;
    // rfind with position 0 can match at the start only, so this tests that the output begins with
    // the name prompt.
    EXPECT_EQ(printed().rfind("Enter username: ", 0), 0u) << c.name;
    // Nothing typed at the password prompt shows.
    size_t at = printed().find("Enter password: ");
    // A case that escapes at the name never reaches the password prompt, so there is nothing to
    // look at then.
    if (at != std::string::npos) {
      // The prompt is 16 characters long, so at + 16 is the first character after it. It has to be
      // the newline that ends the prompt, not an echo of the password.
      EXPECT_EQ(printed().substr(at + 16, 1), "\n") << c.name;
    }
    if (c.result == LUMO_ERR_NONE) {
      // Sticky: the next check asks nothing.
      OutputCapture::text().clear();
      // No keys are queued for this second call; the user let in by the first one has to be
      // enough.
      EXPECT_EQ(check(c.userlist), LUMO_ERR_NONE) << c.name;
      EXPECT_EQ(printed(), "") << c.name;
    }
    // Registered users stay known when they are no longer authenticated.
    for (const char *user : {"root", "bob"})
      ASSERT_EQ(lumo_auth_deauthenticate(user), LUMO_ERR_NONE) << c.name;
  }
}

TEST_F(Auth, TheNamePromptEchoesAndCapsTheName) {
  // Exactly the longest name allowed: it registers, and the same name with one more n is refused.
  std::string longest(LUMO_AUTH_NAME_MAX, 'n');
  ASSERT_EQ(run("passcheck.plain " + longest + " pw"), LUMO_ERR_NONE);
  EXPECT_NE(run("passcheck.plain " + longest + "n pw"), LUMO_ERR_NONE);
  lumo_env_set("superusers", longest.c_str());
  // Backspace on the empty name prints nothing; characters past the cap
  // are dropped; a control key is ignored.
  press({8, 'x', 8, 1});
  // The ten extra n must be dropped rather than cut the login short or spoil the name; otherwise
  // the password would not be accepted below.
  press(typed(longest + "nnnnnnnnnn"));
  press(typed("pw"));
  OutputCapture::text().clear();
  EXPECT_EQ(check(nullptr), LUMO_ERR_NONE);
  // The x is echoed and then wiped by backspace, blank, backspace. The first backspace and key 1
  // leave no trace, and the password prompt shows just its newline.
  EXPECT_EQ(printed(), "Enter username: x\b \b" + longest + "\nEnter password: \n");
}

// Time passes on this clock only when something reads it, so the difference across a check is the
// delay it waited plus a few readings, and the test itself does not wait for seconds.
TEST_F(Auth, TheDelayDoublesAndASuccessResetsIt) {
  lumo_env_set("superusers", "root");
  // Alice is authenticated beforehand so that check("alice") can later succeed without keys and
  // reset the delay.
  ASSERT_EQ(lumo_auth_authenticate("alice"), LUMO_ERR_NONE);
  CountingClock clock(1);
  // Produces one refusal by pressing Escape at the name prompt and returns how far the clock moved
  // during that check.
  auto failure_ms = [&] {
    press({27});
    uint64_t before = CountingClock::now();
    EXPECT_EQ(check(nullptr), LUMO_ERR_ACCESS_DENIED);
    return CountingClock::now() - before;
  };
  // The prompt code may read the clock too, and each reading adds 1 ms, hence the slack of 20
  // above the expected delay.
  auto near = [](uint64_t got, uint64_t want) { return got >= want && got < want + 20; };
  EXPECT_TRUE(near(failure_ms(), 1000));
  EXPECT_TRUE(near(failure_ms(), 2000));
  EXPECT_TRUE(near(failure_ms(), 4000));
  EXPECT_EQ(check("alice"), LUMO_ERR_NONE) << "a success without a prompt";
  // Back to 1000 after the success. This counts as the first failure of the new sequence, so the
  // loop below starts at i = 1 with 2000.
  EXPECT_TRUE(near(failure_ms(), 1000));
  // Far down the sequence the wait is still the whole delay, past what 32
  // bits of milliseconds hold.
  CountingClock::step() = 1000 * 1000;
  // Continues the doubling up to i = 29, which is 536,870,912,000 ms. From i = 23, with
  // 8,388,608,000 ms, the delay exceeds the 4,294,967,295 that 32 bits hold. Steps of 1,000,000 ms
  // keep the number of readings small enough to run.
  for (int i = 1; i < 30; i++) {
    uint64_t want = (uint64_t(1) << i) * 1000;
    uint64_t got = failure_ms();
    // Each step of the sleep reads the clock twice, so up to twice the
    // wait passes on this clock.
    EXPECT_TRUE(got >= want && got <= 2 * want + 2 * CountingClock::step())
        << i << ": " << got;
  }
}

// A record exists as long as its user is registered or authenticated, and goes when neither holds.
// The steps act on the same records one after another, so their order matters: root stays granted
// when unregistered and is forgotten at the deauthentication that follows.
TEST_F(Auth, RecordsLiveWhileRegisteredOrAuthenticated) {
  lumo_env_set("superusers", "ghost root");
  struct Step {
    const char *what;
    lumo_err_t (*op)(const char *);
    const char *user;
    lumo_err_t result;
    // Both ghost and root are superusers, so a check without a user list succeeds exactly while
    // one of them is authenticated.
    bool granted; // to the superusers, afterwards
  } steps[] = {
      {"unknown user", lumo_auth_unregister_authentication, "nobody",
       LUMO_ERR_BAD_ARGUMENT, false},
      {"authenticated, never registered", lumo_auth_authenticate, "ghost", LUMO_ERR_NONE,
       true},
      {"deauthenticating forgets it", lumo_auth_deauthenticate, "ghost", LUMO_ERR_NONE,
       false},
      {"gone", lumo_auth_deauthenticate, "ghost", LUMO_ERR_BAD_ARGUMENT, false},
      {"authenticated and registered", lumo_auth_authenticate, "root", LUMO_ERR_NONE,
       true},
      {"unregistering keeps it in", lumo_auth_unregister_authentication, "root",
       LUMO_ERR_NONE, true},
      {"then deauthenticating forgets it", lumo_auth_deauthenticate, "root",
       LUMO_ERR_NONE, false},
      {"gone too", lumo_auth_unregister_authentication, "root", LUMO_ERR_BAD_ARGUMENT,
       false},
      {"a name with a separator", lumo_auth_authenticate, "root,x", LUMO_ERR_BAD_ARGUMENT,
       false},
  };
  ASSERT_EQ(run("passcheck.plain root pw"), LUMO_ERR_NONE);
  for (const Step &s : steps) {
    lumo_errno = LUMO_ERR_NONE;
    EXPECT_EQ(s.op(s.user), s.result) << s.what;
    // The name with a separator fails with the same code but is left out here, as the text
    // compared is the one for a user that was not found.
    if (s.result == LUMO_ERR_BAD_ARGUMENT && std::strcmp(s.user, "root,x")) {
      EXPECT_EQ(std::string(lumo_errmsg), std::string("user '") + s.user + "' not found")
          << s.what;
    }
    lumo_errno = LUMO_ERR_NONE;
    // One Escape for the prompt, in case there is one. A refused step uses it up; a granted one
    // leaves it queued, and it is taken out below so that the next step starts with an empty
    // queue.
    press({27});
    EXPECT_EQ(check(nullptr) == LUMO_ERR_NONE, s.granted) << s.what;
    if (keys_.left()) // granted without reading the Escape
      lumo_getkey();
  }
}

// A checker that says yes to everything, and counts its calls.
int yes_calls;
// Agrees whatever the name and password are, so a refusal in the tests below cannot come from the
// checker.
lumo_err_t say_yes(const char *, const char *, void *) {
  yes_calls++;
  return LUMO_ERR_NONE;
}

TEST_F(Auth, AnUnknownNameCostsACheckAndLetsNobodyIn) {
  // eve is named as a superuser but has no record. Being listed is thus not what stops her.
  lumo_env_set("superusers", "root eve");
  ASSERT_EQ(lumo_auth_register_authentication("root", say_yes, nullptr), LUMO_ERR_NONE);
  yes_calls = 0;
  login("eve", "anything");
  EXPECT_EQ(check(nullptr), LUMO_ERR_ACCESS_DENIED);
  // The checker ran once and said yes, yet the login was refused: its answer does not count for a
  // name without a record.
  EXPECT_EQ(yes_calls, 1) << "the unknown name is checked like a known one";
  EXPECT_EQ(lumo_auth_deauthenticate("eve"), LUMO_ERR_BAD_ARGUMENT) << "no record made";
  login("root", "anything");
  EXPECT_EQ(check(nullptr), LUMO_ERR_NONE);
  // One call for eve and one for root.
  EXPECT_EQ(yes_calls, 2);
}

// The record is made before its name is copied: with room for the first
// only, nothing is added.
TEST_F(Auth, ARegistrationThatRunsOutOfMemoryAddsNobody) {
  // The longest name allowed, so that its copy needs as much room as a name can.
  const std::string name(LUMO_AUTH_NAME_MAX, 'm');
  {
    NoHeap own;
    alignas(16) static unsigned char arena[512];
    // These 512 bytes are the memory the two calls below have to work with. Both must fail here,
    // inside the block that holds NoHeap.
    lumo_mm_add_region(uintptr_t(arena), sizeof arena);
    EXPECT_NE(lumo_auth_register_authentication(name.c_str(), say_yes, nullptr),
              LUMO_ERR_NONE);
    EXPECT_NE(lumo_auth_authenticate(name.c_str()), LUMO_ERR_NONE);
  }
  lumo_errno = LUMO_ERR_NONE;
  // With the name among the superusers, an authentication left over from the failed calls would
  // let the check pass. The Escape makes it a refusal instead.
  lumo_env_set("superusers", name.c_str());
  // The bad argument shows that no half-made record can be found under the name.
  EXPECT_EQ(lumo_auth_unregister_authentication(name.c_str()), LUMO_ERR_BAD_ARGUMENT);
  press({27});
  EXPECT_EQ(check(nullptr), LUMO_ERR_ACCESS_DENIED);
}

// Without an argument the command wants a superuser; a list admits its users too. Alice therefore
// passes "bob,alice" with no key queued, but is asked again for "bob" alone, where the Escape
// refuses.
TEST_F(Auth, TheAuthenticateCommand) {
  lumo_env_set("superusers", "root");
  ASSERT_EQ(lumo_auth_authenticate("alice"), LUMO_ERR_NONE);
  press({27});
  EXPECT_EQ(run("authenticate"), LUMO_ERR_ACCESS_DENIED);
  EXPECT_EQ(run("authenticate bob,alice"), LUMO_ERR_NONE);
  press({27});
  EXPECT_EQ(run("authenticate bob"), LUMO_ERR_ACCESS_DENIED);
  ASSERT_EQ(lumo_auth_authenticate("root"), LUMO_ERR_NONE);
  EXPECT_EQ(run("authenticate"), LUMO_ERR_NONE);
}

// The superusers of the outermost context that has them hold in every
// context opened inside it, exported or not, unset or shadowed there.
TEST_F(Auth, InnerContextsCannotDropTheSuperusers) {
  // Alice is already authenticated, so if an inner "set superusers=alice" took effect the check
  // would succeed at once.
  ASSERT_EQ(lumo_auth_authenticate("alice"), LUMO_ERR_NONE);
  const char *inner[] = {"unset superusers", "set superusers=alice",
                         "set superusers=alice; export superusers"};
  lumo_env_set("superusers", "root");
  for (const char *script : inner) {
    // Each script gets a context of its own, closed after the check, so that its changes do not
    // reach the next script.
    ASSERT_EQ(lumo_env_context_open(), LUMO_ERR_NONE);
    run(script);
    press({27});
    EXPECT_EQ(check(nullptr), LUMO_ERR_ACCESS_DENIED) << script;
    lumo_env_context_close();
  }
  // Where no outer context sets them, an inner one protects itself.
  lumo_env_unset("superusers");
  ASSERT_EQ(lumo_env_context_open(), LUMO_ERR_NONE);
  run("set superusers=root");
  press({27});
  EXPECT_EQ(check(nullptr), LUMO_ERR_ACCESS_DENIED);
  lumo_env_context_close();
  // With the inner context closed no context sets superusers any more, so the check passes without
  // a prompt.
  EXPECT_EQ(check(nullptr), LUMO_ERR_NONE);
}

TEST_F(Auth, ASubmenuForAliceGivesHerNoSuperuserRights) {
  ASSERT_EQ(run("passcheck.plain alice apw"), LUMO_ERR_NONE);
  // The submenu's body unsets superusers before it calls authenticate. If that took effect, Alice
  // would be let through and the trace would begin with "open;".
  lumo_menu_t menu = define("set superusers=root\n"
                            "submenu --users alice Tools {\n"
                            "  unset superusers\n"
                            "  menuentry inside { mark inside }\n"
                            "  if authenticate; then mark open; else mark shut; fi\n"
                            "}\n");
  // Alice opens Tools; inside, authenticate still wants root, and leaving
  // the submenu's menu needs root too, which the starved queue refuses.
  press({LUMO_TERM_ENTER});
  login("alice", "apw");
  // The first Escape answers the authenticate prompt and gives "shut;", the second asks to leave
  // the submenu.
  press({27, 27});
  lumo_show_menu(menu, 1, 0);
  // Compares the first five characters, the length of "shut;", to show which branch ran first.
  EXPECT_EQ(menu_trace().substr(0, 5), "shut;");
  EXPECT_EQ(menu_trace().find("inside"), std::string::npos);
}

// Plays one whole menu session from a single key queue that is filled in advance. The keys have to
// match the prompts one for one: a prompt too many or too few would shift all that follows.
TEST_F(Auth, TheMenuGuardsEntriesTheEditorAndTheCommandLine) {
  ASSERT_EQ(run("passcheck.plain root rpw; passcheck.plain bob bpw"), LUMO_ERR_NONE);
  lumo_menu_t menu = define("set superusers=root\n"
                            "menuentry --unrestricted A { mark A }\n"
                            "menuentry B { mark B }\n"
                            "menuentry --users bob C { mark C }\n");
  const int down = int(LUMO_TERM_KEY_DOWN);
  // A runs with no prompt; B refuses bob, whom C then takes without one.
  press({LUMO_TERM_ENTER, down, LUMO_TERM_ENTER});
  login("bob", "bpw");
  press({down, down, LUMO_TERM_ENTER});
  // e and c want root: bob is refused the editor; root gets the command
  // line, which runs a line and is left with Escape; so is the menu.
  press({'e'});
  login("bob", "bpw");
  press({'c'});
  login("root", "rpw");
  press(typed("mark cmdline"));
  // One Escape for the command line and one for the menu. Root is authenticated by then, so
  // leaving needs no further login.
  press({27, 27});
  lumo_show_menu(menu, 1, 0);
  EXPECT_EQ(menu_trace(), "A;C;cmdline;");
  EXPECT_NE(printed().find("access denied"), std::string::npos);
  EXPECT_EQ(printed().find("bpw"), std::string::npos);
  // The session ended on its own keys and not because the queue ran dry.
  EXPECT_FALSE(keys_.starved());
}

TEST_F(Auth, BadHashLinesNameTheUserAndLetNobodyIn) {
  // 128 digits are a 64-byte key and 16 digits an 8-byte salt. Both are valid, so the name with a
  // blank in it is what gets the last line refused.
  const std::string key(128, 'a'), salt(16, 'b');
  // Besides missing parts, the entries vary one thing at a time: another digest name, zero or
  // non-numeric iterations, a key one digit short, a digit that is not hex, and a colon too many
  // at the end.
  const char *const bad[] = {
      "",
      "pbkdf2-sha512:",
      "pbkdf2-sha256:1:bbbbbbbbbbbbbbbb:aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
      "pbkdf2-sha512:0:bbbbbbbbbbbbbbbb:aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
      "pbkdf2-sha512:x:bbbbbbbbbbbbbbbb:aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
      "pbkdf2-sha512:1:bbbbbbbbbbbbbbbb:aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
      "pbkdf2-sha512:1:bbbbbbbbbbbbbbbb:aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaz",
      "pbkdf2-sha512:1:bbbbbbbbbbbbbbbb:aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa:",
  };
  lumo_env_set("superusers", "alice");
  for (const char *hash : bad) {
    // The quotes keep the hash a single word, so the empty one still arrives as an argument.
    EXPECT_EQ(run(std::string("passcheck.hashed alice '") + hash + "'"),
              LUMO_ERR_BAD_ARGUMENT)
        << hash;
    EXPECT_EQ(std::string(lumo_errmsg), "invalid password hash for user `alice'") << hash;
    // Not even an empty password opens.
    login("alice", "");
    EXPECT_EQ(check(nullptr), LUMO_ERR_ACCESS_DENIED) << hash;
  }
  EXPECT_NE(run("passcheck.hashed 'al ice' pbkdf2-sha512:1:" + salt + ":" + key),
            LUMO_ERR_NONE);
  EXPECT_EQ(run("passcheck.hashed alice"), LUMO_ERR_BAD_ARGUMENT);
}

TEST_F(Auth, APlainPasswordTypedAtTheCommandLineStaysOutOfTheHistory) {
  auto get_line = [] {
    // The caller owns the returned line and frees it after copying the text; a null line is turned
    // into "(none)" because std::string cannot be built from null.
    char *line = lumo_cmdline_get("lumo>");
    std::string text = line ? line : "(none)";
    lumo_free(line);
    return text;
  };
  const int up = int(LUMO_TERM_KEY_UP), left = int(LUMO_TERM_KEY_LEFT);
  const int kill = int(LUMO_TERM_CTRL | 'k'), yank = int(LUMO_TERM_CTRL | 'y');
  press(typed("mark before"));
  EXPECT_EQ(get_line(), "mark before");
  // An x typed and killed again first fills the kill buffer.
  press({'x', left, kill});
  press(typed(" passcheck.plain root pw"));
  EXPECT_EQ(get_line(), " passcheck.plain root pw");
  // Were the killed x still in the buffer, this line would come back as "x".
  press({yank, '\r'});
  EXPECT_EQ(get_line(), "") << "the kill buffer went with the secret line";
  // One step up has to reach "mark before", past both the secret line and the empty one entered
  // after it.
  press({up, '\r'});
  EXPECT_EQ(get_line(), "mark before") << "the secret line is not in the history";
  EXPECT_EQ(keys_.left(), 0u);
}

// Writes a hash, reads it back and compares the whole structures, at the smallest and largest
// sizes and one in between.
TEST(PasscheckHash, ReadsWhatItWritesWithinTheLimits) {
  struct Case {
    uint32_t iterations;
    size_t salt, key;
  } cases[] = {{1, 8, 16}, {4294967295u, 64, 64}, {50000, 32, 64}};
  for (const Case &c : cases) {
    // Zeroed first because memcmp also compares the array bytes beyond salt_len and key_len. back
    // starts uninitialized, so the reader has to fill those bytes itself.
    lumo_passcheck_hash h = {}, back;
    h.iterations = c.iterations;
    h.salt_len = lumo_size_t(c.salt);
    h.key_len = lumo_size_t(c.key);
    for (size_t i = 0; i < c.salt; i++)
      h.salt[i] = uint8_t(i * 37 + 1);
    for (size_t i = 0; i < c.key; i++)
      h.key[i] = uint8_t(i * 91 + 7);
    // The longest line here takes 14 + 10 + 1 + 128 + 1 + 128 = 282 characters and the terminator,
    // well within 400.
    char text[400];
    lumo_size_t n = lumo_passcheck_hash_write(&h, text, sizeof text);
    ASSERT_EQ(n, std::strlen(text));
    ASSERT_TRUE(lumo_passcheck_hash_read(text, n, &back)) << text;
    EXPECT_EQ(std::memcmp(&h, &back, sizeof h), 0) << text;
    // One byte short of room writes nothing.
    char small[400];
    // n does not count the terminator, so a buffer of n bytes is one too small. The result is 0
    // and an empty string, not a cut line.
    EXPECT_EQ(lumo_passcheck_hash_write(&h, small, n), 0u);
    EXPECT_STREQ(small, "");
  }
  // 4294967296 is one more than 32 bits hold. The others have a salt or key below the minimum of 8
  // and 16 bytes, or lack one.
  const char *const refused[] = {
      "pbkdf2-sha512:4294967296:bbbbbbbbbbbbbbbb:aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
      "pbkdf2-sha512:1:bbbbbbbbbbbbbb:aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", // salt 7 bytes
      "pbkdf2-sha512:1:bbbbbbbbbbbbbbbb:aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", // key 15 bytes
      "pbkdf2-sha512:1::aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
      "pbkdf2-sha512:1:bbbbbbbbbbbbbbbb",
  };
  for (const char *text : refused) {
    lumo_passcheck_hash h;
    // Filled with a nonzero pattern so that the comparison with zero proves the reader cleared the
    // structure on failure.
    std::memset(&h, 0x55, sizeof h);
    EXPECT_FALSE(lumo_passcheck_hash_read(text, lumo_size_t(std::strlen(text)), &h))
        << text;
    lumo_passcheck_hash zero = {};
    EXPECT_EQ(std::memcmp(&h, &zero, sizeof h), 0) << text;
  }
  lumo_passcheck_hash h;
  const char upper[] =
      "pbkdf2-sha512:7:ABCDEF0123456789:ABCDEF0123456789abcdef0123456789";
  // The length leaves out the terminator. Hex digits count in either case: the 32 key digits make
  // 16 bytes and the first salt byte is 0xab.
  ASSERT_TRUE(lumo_passcheck_hash_read(upper, sizeof upper - 1, &h));
  EXPECT_EQ(h.iterations, 7u);
  EXPECT_EQ(h.salt[0], 0xab);
  EXPECT_EQ(h.key_len, 16u);
}

TEST_F(Auth, TheToolsLineGivesTheUserItsPassword) {
  const std::string tool = std::string(LUMO_BUILD_DIR) + "/tools/lumo-mkpasswd";
  // The doubled backslash leaves the newline for the shell's printf to make. The second run sends
  // none, and both lines must accept the same password, so a final newline is not part of it.
  CommandResult first =
      run_command("printf 'pass word\\n' | " + tool + " --stdin --iterations 1000 carol");
  CommandResult second =
      run_command("printf 'pass word' | " + tool + " --stdin --iterations 1000 carol");
  ASSERT_EQ(first.status, 0) << first.output;
  ASSERT_EQ(second.status, 0) << second.output;
  ASSERT_EQ(first.output.rfind("passcheck.hashed carol pbkdf2-sha512:1000:", 0), 0u)
      << first.output;
  EXPECT_NE(first.output, second.output) << "the salt is drawn afresh";
  lumo_env_set("superusers", "carol");
  for (const CommandResult *line : {&first, &second}) {
    // The tool's output is run as a script just as it stands, which registers carol; the second
    // line replaces the password of the first.
    ASSERT_EQ(run(line->output), LUMO_ERR_NONE) << line->output;
    login("carol", "pass wor");
    EXPECT_EQ(check(nullptr), LUMO_ERR_ACCESS_DENIED);
    login("carol", "pass word");
    EXPECT_EQ(check(nullptr), LUMO_ERR_NONE);
    // Without this carol would stay authenticated, and the second line's wrong password would
    // never be asked for.
    ASSERT_EQ(lumo_auth_deauthenticate("carol"), LUMO_ERR_NONE);
  }
  // Characters the prompt cannot take are refused, not hashed.
  CommandResult tab = run_command("printf 'a\\tb\\n' | " + tool + " --stdin carol");
  EXPECT_NE(tab.status, 0) << tab.output;
  EXPECT_EQ(tab.output.find("passcheck"), std::string::npos) << tab.output;
}

} // namespace
