/* The hand-off to a 32-bit protected-mode entry point.  The relocation code
   jumps here, at the stub's final place, with that address in eax.  The
   stub uses no stack and no memory but its own bytes: it points its far
   pointer and descriptor table at itself, loads the table (flat 4 GiB code
   segment 0x10, data segment 0x18), reloads every segment register, turns
   paging and PAE off, loads the registers from immediates the loader
   filled in, and jumps to 0x10:eip.  The loader disabled interrupts. */

#define AT(label) ((label) - lumo_relocator32_start)(%eax)

	.section .rodata
	.p2align 4

	.globl	lumo_relocator32_start
	.hidden	lumo_relocator32_start
lumo_relocator32_start:
	leal	AT(gdt), %ecx
	movl	%ecx, AT(gdt_base)
	leal	AT(flat_code), %ecx
	movl	%ecx, AT(far_offset)
	lgdtl	AT(gdt_pointer)
	ljmpl	*AT(far_offset)

flat_code:
	movl	$0x18, %ecx
	movl	%ecx, %ds
	movl	%ecx, %es
	movl	%ecx, %fs
	movl	%ecx, %gs
	movl	%ecx, %ss

	/* Paging (CR0 bit 31) and PAE (CR4 bit 5) off. */
	movl	%cr0, %ecx
	andl	$0x7fffffff, %ecx
	movl	%ecx, %cr0
	movl	%cr4, %ecx
	andl	$~0x20, %ecx
	movl	%ecx, %cr4

/* Each register is a mov with a 32-bit immediate; the symbol names the
   immediate. */
#define LOAD(reg, name)		\
	movl	$0xffffffff, %reg;	\
	.globl	name;		\
	.hidden	name;		\
	.set	name, . - 4

	LOAD(esp, lumo_relocator32_esp)
	LOAD(ebp, lumo_relocator32_ebp)
	LOAD(esi, lumo_relocator32_esi)
	LOAD(edi, lumo_relocator32_edi)
	LOAD(ebx, lumo_relocator32_ebx)
	LOAD(ecx, lumo_relocator32_ecx)
	LOAD(edx, lumo_relocator32_edx)
	LOAD(eax, lumo_relocator32_eax)
	cld
	ljmpl	$0x10, $0xffffffff
	.globl	lumo_relocator32_eip
	.hidden	lumo_relocator32_eip
	.set	lumo_relocator32_eip, . - 6

	.p2align 2
far_offset:
	.long	0
	.word	0x10

	.p2align 2
gdt_pointer:
	.word	gdt_end - gdt - 1
gdt_base:
	.long	0

	/* Two null entries, then code and data: base 0, limit 0xfffff in
	   4 KiB units, 32-bit. */
	.p2align 3
gdt:
	.quad	0
	.quad	0
	.quad	0x00cf9a000000ffff
	.quad	0x00cf92000000ffff
gdt_end:

	.globl	lumo_relocator32_end
	.hidden	lumo_relocator32_end
lumo_relocator32_end:

	.section .note.GNU-stack, "", @progbits
