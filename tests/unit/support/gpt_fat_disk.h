// A GPT disk image for the completion and device description tests, made
// with sgdisk, mkfs.fat and mtools: gpt1 (sectors 2048-10239) holds a FAT
// file system labelled LUMOTEST with serial 1234-ABCD and the directory
// /boot with the directory conf and the files confx, "x;reboot", "a b",
// "it's" and "v$HOME&{x}#"; gpt2 (sectors 10241-12289, an odd start and
// length) holds nothing.  8 MiB in all.
#ifndef LUMO_TESTS_SUPPORT_GPT_FAT_DISK_H
#define LUMO_TESTS_SUPPORT_GPT_FAT_DISK_H 1

#include <string>

// The path of the image, made once per test process in a temporary
// directory that goes when the process ends; empty when making it failed
// (the tools' output is printed then).
std::string lumo_gpt_fat_disk();

#endif
