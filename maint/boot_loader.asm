; Master boot loader written to sector 1 by the MBR operation.
;
; The BIOS loads sector 1 to 0000:7C00h and jumps there. The loader moves
; itself to 0000:0600h, finds the one active partition entry, loads that
; partition's first sector to 0000:7C00h and jumps to it with DS:SI and BP
; pointing at the entry in the moved table and DL holding the drive.
;
; Assembled with nasm -f bin; the result must fit in 219 bytes, the rest of
; the 224-byte code area is zero.

        bits 16
        org 0x0600                      ; addresses as they are after the move

LOAD_ADDR       equ 0x7C00              ; where the BIOS put us, and where the
                                        ; partition's boot sector goes
TABLE           equ 0x0600 + 446        ; partition table in the moved copy
TABLE_END       equ TABLE + 4 * 16
SIGNATURE       equ LOAD_ADDR + 510
READ_ATTEMPTS   equ 5

start:
        ; Until the far jump below this code runs at 7C00h, so it must not
        ; use any absolute address of its own.
        cli
        xor ax, ax
        mov ss, ax
        mov sp, LOAD_ADDR               ; stack grows down from below 7C00h
        mov ds, ax
        mov es, ax
        sti
        cld
        mov si, sp                      ; from 0000:7C00h
        mov di, 0x0600                  ; to 0000:0600h
        mov cx, 256
        rep movsw                       ; leaves CX = 0
        jmp 0x0000:moved                ; continue in the copy

moved:
        ; Find the first entry whose boot indicator is 80h.
        mov si, TABLE
        mov cl, 4
.find:
        cmp byte [si], 0x80
        je found
        add si, 16
        loop .find
        int 0x18                        ; nothing to boot: ask the BIOS
halt:
        hlt
        jmp halt

found:
        ; Every other entry must have indicator 00h: the ones before the
        ; active entry are not 80h (it is the first), so anything but 00h
        ; there is neither 00h nor 80h; after it only 00h is allowed.
        mov bx, TABLE
.check:
        cmp bx, si
        je .next
        cmp byte [bx], 0
        jne invalid_table
.next:
        add bx, 16
        cmp bl, TABLE_END & 0xFF        ; the table does not cross a 256-byte page
        jb .check

        ; Read the partition's first sector, with a disk reset after each
        ; failed attempt. The disk service keeps DX and SI.
        mov di, READ_ATTEMPTS
.read:
        mov dx, [si]                    ; DL = boot indicator (drive), DH = head
        mov cx, [si + 2]                ; cylinder-sector word
        mov bx, LOAD_ADDR               ; ES:BX = 0000:7C00h
        mov ax, 0x0201                  ; read one sector
        int 0x13
        jnc .loaded
        xor ax, ax                      ; reset the disk system, drive in DL
        int 0x13
        dec di
        jnz .read
        mov si, msg_load_error
        jmp print_and_halt

.loaded:
        cmp word [SIGNATURE], 0xAA55
        jne .missing
        mov bp, si                      ; DS:SI and BP: the active entry
        mov dl, [si]                    ; DL: the drive
        jmp 0x0000:LOAD_ADDR

.missing:
        mov si, msg_missing_os
        jmp print_and_halt

invalid_table:
        mov si, msg_invalid_table

print_and_halt:
        ; Zero-terminated text at DS:SI through the video teletype service.
        lodsb
        test al, al
        jz halt
        mov ah, 0x0E
        mov bx, 0x0007                  ; page 0, attribute 07h
        int 0x10
        jmp print_and_halt

msg_invalid_table:      db "Invalid partition table", 0
msg_load_error:         db "Error loading operating system", 0
msg_missing_os:         db "Missing operating system", 0
