/* The kernel is linked at a fixed base and turned into a PE32 image by the
   image maker, which keeps the section layout below (text, then data, each
   page-aligned) and derives base relocations from the kept relocations. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)

SECTIONS
{
  . = 0x10001000;
  .text : {
    *(.text.entry)
    *(.text .text.*)
    *(.rodata .rodata.*)
  }
  . = ALIGN(4096);
  .data : {
    *(.data .data.*)
    *(.bss .bss.*)
    *(COMMON)
  }
  . = ALIGN(4096);
  /DISCARD/ : {
    *(.note .note.*)
    *(.comment)
    *(.eh_frame)
    *(.interp)
    *(.dynsym .dynstr .hash .gnu.hash .dynamic)
  }
}
