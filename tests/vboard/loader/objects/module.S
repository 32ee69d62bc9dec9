@ A small module object in the 2.4 kernel's code model, built once as it is
@ and once per fault below (-DFAULT_...), each fault breaking one rule of the
@ 2.4 loader. The loader tests name the exact words and refusals.
	.arch armv4
#ifdef FAULT_ARCH_V5TE
	.arch armv5te
#endif
	.arm
	.text
#ifdef FAULT_CXX_INIT
#define init_module _Z11init_modulev
#endif
	.global init_module
	.type init_module, %function
init_module:
	stmfd sp!, {r4, lr}
	ldr r0, =message
#ifdef FAULT_UNRESOLVED
	bl __aeabi_idiv
#elif defined(FAULT_RELOC_CALL)
	.reloc ., R_ARM_CALL, printk
	.inst 0xebfffffe
#else
	bl printk
#endif
	bl helper
	ldr r1, =counter
	str r0, [r1]
#ifdef FAULT_CLZ
	.inst 0xe16f0f11	@ clz r0, r1
#endif
#ifdef FAULT_BX
	.inst 0xe12fff1e	@ bx lr
#endif
#ifdef FAULT_LDRD
	.inst 0xe1c120d0	@ ldrd r2, [r1]
#endif
#ifdef FAULT_BLX
	.inst 0xe12fff31	@ blx r1
#endif
	mov r0, #0
	ldmfd sp!, {r4, pc}
	.word 0xe16f0f11	@ data that reads as clz: a literal, not code
	.ltorg
	.size init_module, . - init_module

	.global cleanup_module
	.type cleanup_module, %function
cleanup_module:
	mov pc, lr
	.size cleanup_module, . - cleanup_module

	.section .text.helpers, "ax", %progbits
	.word 0, 0
	.type helper, %function
helper:
	mov r0, #7
	mov pc, lr
	.size helper, . - helper

	.section .rodata.str1.1, "aMS", %progbits, 1
message:
	.asciz "ok\n"

	.data
	.global ok_export
	.type ok_export, %object
ok_export:
	.word cleanup_module
	.size ok_export, 4
#ifdef FAULT_UNIQUE  /* assembled for the EABI: the old ABI's objects cannot carry one */
	.global once
	.type once, %gnu_unique_object
once:
	.word 1
#endif

	.bss
	.align 3
	.type counter, %object
counter:
	.space 12
	.size counter, 12

	.section .modinfo, "a", %progbits
#ifdef FAULT_VERSION
	.asciz "kernel_version=2.4.18"
#else
	.asciz "kernel_version=2.4.19-uc1"
#endif
#ifdef FAULT_LICENCE
	.asciz "license=Proprietary"
#else
	.asciz "license=GPL"
#endif

#ifndef FAULT_NO_KSYMTAB
	.section .kstrtab, "a", %progbits
ksym_name:
	.asciz "ok_export"
	.section __ksymtab, "a", %progbits
	.word ok_export, ksym_name
#endif

#ifdef FAULT_GROUP
	.section .rodata.table, "aG", %progbits, table, comdat
	.word 1
#endif
#ifdef FAULT_INIT_ARRAY
	.section .init_array, "aw", %init_array
	.word init_module
#endif
#ifdef FAULT_CTORS
	.section .ctors, "aw", %progbits
	.word init_module
#endif
#ifdef FAULT_EH_FRAME
	.section .eh_frame, "a", %progbits
	.word 0
#endif
#ifdef FAULT_TLS
	.section .tbss, "awT", %nobits
	.space 4
#endif
