// qsort() of the libraries: a heap sort, in place, without recursion, in
// O(n log n) for any input.
#include <stdlib.h>

namespace {

struct array {
  unsigned char *base;
  size_t size;
  int (*compar)(const void *, const void *);

  unsigned char *at(size_t i) const { return base + i * size; }
  bool less(size_t i, size_t j) const { return compar(at(i), at(j)) < 0; }
  void swap(size_t i, size_t j) const {
    unsigned char *a = at(i), *b = at(j);
    for (size_t k = 0; k < size; k++) {
      unsigned char t = a[k];
      a[k] = b[k];
      b[k] = t;
    }
  }

  // Moves element i down until the heap of the first n elements holds.
  void sift_down(size_t i, size_t n) const {
    for (;;) {
      size_t child = 2 * i + 1;
      if (child >= n)
        return;
      if (child + 1 < n && less(child, child + 1))
        child++;
      if (!less(i, child))
        return;
      swap(i, child);
      i = child;
    }
  }
};

} // namespace

extern "C" void lumo_qsort(void *base, size_t nmemb, size_t size,
                           int (*compar)(const void *, const void *)) {
  array a{static_cast<unsigned char *>(base), size, compar};
  for (size_t i = nmemb / 2; i-- > 0;)
    a.sift_down(i, nmemb);
  for (size_t n = nmemb; n > 1; n--) {
    a.swap(0, n - 1);
    a.sift_down(0, n - 1);
  }
}
