// What lumo_partition_iterate reports for a disk, one record a partition,
// in the order found.
#ifndef LUMO_TESTS_SUPPORT_PARTITION_WALK_H
#define LUMO_TESTS_SUPPORT_PARTITION_WALK_H 1

#include <lumo/mm.h>
#include <lumo/partition.h>

#include <string>
#include <vector>

// Turns a disk's partitions into plain records: walk_partitions hands its vector through the
// iterator's untyped data pointer to collect_found, which appends one record per call, and
// names_of keeps just the names.
struct FoundPartition {
  std::string name;
  uint64_t start; // absolute
  uint64_t len;
  uint64_t offset;
  int index;
};

inline int collect_found(lumo_disk_t, const lumo_partition *part, void *data) {
  // The name is this function's to free; the record copies it first, and a null name is stored as
  // "?".
  char *name = lumo_partition_get_name(part);
  static_cast<std::vector<FoundPartition> *>(data)->push_back(
      {name ? name : "?", lumo_partition_get_start(part), part->len, part->offset,
       part->index});
  lumo_free(name);
  // Zero lets the iteration go on to the next partition.
  return 0;
}

inline std::vector<FoundPartition> walk_partitions(lumo_disk_t disk) {
  std::vector<FoundPartition> found;
  lumo_partition_iterate(disk, collect_found, &found);
  return found;
}

inline std::vector<std::string> names_of(const std::vector<FoundPartition> &found) {
  std::vector<std::string> names;
  for (const FoundPartition &p : found)
    names.push_back(p.name);
  return names;
}

#endif
