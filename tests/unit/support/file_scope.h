// Runs a test with an empty file-system list, empty filter slots, no
// verifiers and no autoload or progress hook; all are put back
// afterwards.
#ifndef LUMO_TESTS_SUPPORT_FILE_SCOPE_H
#define LUMO_TESTS_SUPPORT_FILE_SCOPE_H 1

#include <lumo/file.h>
#include <lumo/fs.h>
#include <lumo/verify.h>

#include <algorithm>
#include <iterator>

/* Scopes may nest, but must end in reverse order, since each one puts back what it found. */
class FileScope {
public:
  FileScope()
      : fs_list_(lumo_fs_list), autoload_(lumo_fs_autoload_hook),
        progress_(lumo_file_progress_hook), verifiers_(lumo_file_verifiers) {
    /* The filters have to be saved before the slots are cleared; the other globals were already
       saved by the initialisers. */
    std::copy(std::begin(lumo_file_filters), std::end(lumo_file_filters), filters_);
    std::fill(std::begin(lumo_file_filters), std::end(lumo_file_filters), nullptr);
    lumo_fs_list = nullptr;
    lumo_fs_autoload_hook = nullptr;
    lumo_file_progress_hook = nullptr;
    lumo_file_verifiers = nullptr;
  }
  /* What the test registered only drops out of the lists; nothing is released here. */
  ~FileScope() {
    std::copy(std::begin(filters_), std::end(filters_), lumo_file_filters);
    lumo_fs_list = fs_list_;
    lumo_fs_autoload_hook = autoload_;
    lumo_file_progress_hook = progress_;
    lumo_file_verifiers = verifiers_;
  }
  /* A copy would restore the globals a second time, at the wrong moment. */
  FileScope(const FileScope &) = delete;
  FileScope &operator=(const FileScope &) = delete;

private:
  /* Only the list heads are kept, so the entries behind them must outlive the scope. */
  lumo_fs *fs_list_;
  int (*autoload_)(void);
  lumo_disk_read_hook_t progress_;
  lumo_file_verifier *verifiers_;
  lumo_file_filter_t filters_[LUMO_FILE_FILTER_MAX];
};

#endif
