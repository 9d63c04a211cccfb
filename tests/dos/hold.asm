; HOLD mode seconds file report [release]
;
; Opens `file` with the DOS open call (INT 21h, AH 3Dh) in `mode`, the two
; hexadecimal digits of AL, and writes `report` at once: "open 0 wait W",
; or "open E wait W" with the DOS error code E when the open failed. W is
; how long the open took, in whole seconds of the host's clock. Then holds
; the file for `seconds` of the host's clock, or until the file `release`
; can be opened, whichever comes first, and closes it.
        org     100h
        cpu     386
        jmp     start
%include "dos.inc"

start:  movzx   bx, byte [80h]
        mov     byte [81h + bx], 0
        call    word_mode
        mov     [mode], al
        call    word_number
        mov     [hold], eax
        mov     di, file
        call    word_name
        mov     di, report
        call    word_name
        mov     di, release
        mov     byte [di], 0
        call    next_word

        call    seconds_now
        mov     [started], eax
        mov     ah, 3Dh
        mov     al, [mode]
        mov     dx, file
        int     21h
        mov     [handle], ax
        jnc     .opened
        movzx   eax, ax
        jmp     .report
.opened:
        xor     eax, eax
.report:
        mov     si, open_word
        call    put_text
        call    put_number
        mov     [error], eax
        mov     si, wait_word
        call    put_text
        mov     eax, [started]
        call    seconds_since
        call    put_number
        mov     dx, report
        call    write_report
        cmp     dword [error], 0
        jne     .failed

        call    seconds_now
        mov     [started], eax
.hold:  mov     eax, [started]
        call    seconds_since
        cmp     eax, [hold]
        jae     .close
        cmp     byte [release], 0
        je      .pause
        mov     dx, release
        call    exists
        jnc     .close
.pause: mov     ax, 10
        call    pause_ms
        jmp     .hold
.close: mov     bx, [handle]
        mov     ah, 3Eh
        int     21h
        mov     ax, 4C00h
        int     21h
.failed:
        mov     ax, 4C02h
        int     21h

open_word       db 'open ', 0
wait_word       db ' wait ', 0
usage_text      db 'usage: HOLD mode seconds file report [release]', 13, 10, '$'

section .bss
mode            resb 1
hold            resd 1
started         resd 1
error           resd 1
handle          resw 1
file            resb 128
report          resb 128
release         resb 128
