; OPENLOOP mode file first step slots pause ready stop report
;
; A board that keeps coming back to `file`: until the file `stop` can be
; opened, opens `file` in `mode` (two hexadecimal digits, AL of the DOS
; open call), and when it opened, writes the marked record of marker n + 1
; (see dos.inc) over slot first + (n * step) mod slots, n counting the
; opens from 0, and closes it; then pauses `pause` milliseconds (none at
; all for 0). After the
; first open it writes the file `ready` ("ready"); at the end `report`:
; "opens O refused R wrote W longest L", L the longest an open took, in
; whole seconds of the host's clock.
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
        mov     [first], eax
        call    word_number
        mov     [step], eax
        call    word_number
        or      eax, eax
        jz      usage
        mov     [slots], eax
        call    word_number
        mov     [pause_for], ax
        mov     di, ready
        call    word_name
        mov     di, stop
        call    word_name
        mov     di, report
        call    word_name
        xor     eax, eax
        mov     [opens], eax
        mov     [refused], eax
        mov     [wrote], eax
        mov     [longest], eax

.next:  mov     dx, stop
        call    exists
        jnc     .end
        call    seconds_now
        mov     [started], eax
        mov     ah, 3Dh
        mov     al, [mode]
        mov     dx, file
        int     21h
        pushf
        mov     bx, ax
        mov     eax, [started]
        call    seconds_since
        cmp     eax, [longest]
        jbe     .timed
        mov     [longest], eax
.timed: popf
        jnc     .opened
        inc     dword [refused]
        jmp     .pause
.opened:
        mov     eax, [opens]
        inc     eax
        call    make_record
        mov     eax, [opens]
        mul     dword [step]
        div     dword [slots]
        mov     eax, edx
        add     eax, [first]
        call    write_record
        jc      .close
        cmp     ax, RECORD_SIZE
        jne     .close
        inc     dword [wrote]
.close: mov     ah, 3Eh
        int     21h
        inc     dword [opens]
        cmp     dword [opens], 1
        jne     .pause
        mov     si, ready_word
        call    put_text
        mov     dx, ready
        call    write_report
.pause: mov     ax, [pause_for]
        or      ax, ax
        jz      .next
        call    pause_ms
        jmp     .next

.end:   mov     si, opens_word
        call    put_text
        mov     eax, [opens]
        call    put_number
        mov     si, refused_word
        call    put_text
        mov     eax, [refused]
        call    put_number
        mov     si, wrote_word
        call    put_text
        mov     eax, [wrote]
        call    put_number
        mov     si, longest_word
        call    put_text
        mov     eax, [longest]
        call    put_number
        mov     dx, report
        call    write_report
        mov     ax, 4C00h
        int     21h

ready_word      db 'ready', 0
opens_word      db 'opens ', 0
refused_word    db ' refused ', 0
wrote_word      db ' wrote ', 0
longest_word    db ' longest ', 0
usage_text      db 'usage: OPENLOOP mode file first step slots pause ready stop report', 13, 10, '$'

section .bss
mode            resb 1
pause_for       resw 1
first           resd 1
step            resd 1
slots           resd 1
opens           resd 1
refused         resd 1
wrote           resd 1
longest         resd 1
started         resd 1
file            resb 128
ready           resb 128
stop            resb 128
report          resb 128
