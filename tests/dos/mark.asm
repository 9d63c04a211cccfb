; MARK mode file slot marker report
;
; Opens `file` in `mode` (two hexadecimal digits, AL of the DOS open call),
; writes the marked record of `marker` (see dos.inc) over record `slot`
; (counted from 0), closes the file, and then writes `report`:
; "open E wrote N", E the open's DOS error code (0 when it opened), N the
; bytes the write wrote.
        org     100h
        cpu     386
        jmp     start
%include "dos.inc"

start:  movzx   bx, byte [80h]
        mov     byte [81h + bx], 0
        call    word_mode
        mov     [mode], al
        mov     di, file
        call    word_name
        call    word_number
        mov     [slot], eax
        call    word_number
        mov     [marker], eax
        mov     di, report
        call    word_name

        xor     ecx, ecx        ; the bytes written
        mov     ah, 3Dh
        mov     al, [mode]
        mov     dx, file
        int     21h
        jc      .failed
        mov     bx, ax
        mov     eax, [marker]
        call    make_record
        mov     eax, [slot]
        call    write_record
        jc      .close
        movzx   ecx, ax
.close: mov     ah, 3Eh
        int     21h
        xor     eax, eax
.failed:
        movzx   eax, ax
        mov     si, open_word
        call    put_text
        call    put_number
        mov     si, wrote_word
        call    put_text
        mov     eax, ecx
        call    put_number
        mov     dx, report
        call    write_report
        mov     ax, 4C00h
        int     21h

open_word       db 'open ', 0
wrote_word      db ' wrote ', 0
usage_text      db 'usage: MARK mode file slot marker report', 13, 10, '$'

section .bss
mode            resb 1
slot            resd 1
marker          resd 1
file            resb 128
report          resb 128
