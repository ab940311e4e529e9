// Collects everything written through lumo_xputs while in scope.
#ifndef LUMO_TESTS_SUPPORT_OUTPUT_CAPTURE_H
#define LUMO_TESTS_SUPPORT_OUTPUT_CAPTURE_H 1

#include <lumo/term.h>

#include <string>

// Swaps lumo_xputs for a function that appends to one static string and puts the saved pointer
// back on destruction, so nested captures must end in reverse order.
class OutputCapture {
public:
  OutputCapture() : saved_(lumo_xputs) {
    // The string outlives each capture, so text left by an earlier one is dropped here.
    text().clear();
    lumo_xputs = append;
  }
  ~OutputCapture() { lumo_xputs = saved_; }
  OutputCapture(const OutputCapture &) = delete;
  OutputCapture &operator=(const OutputCapture &) = delete;

  static std::string &text() {
    static std::string collected;
    return collected;
  }

private:
  static void append(const char *s) { text() += s; }

  void (*saved_)(const char *);
};

#endif
