; The machine-code part, block CODE, at 0x3000 (SYS 12288): prints the text
; that the data part holds at 0x3400, then a return, through the KERNAL.
;
;   acme -f cbm -o code.prg code.asm

CHROUT = $ffd2
TEXT   = $3400          ; the data part

        * = $3000
        ldx #0
-       lda TEXT,x
        beq +
        jsr CHROUT
        inx
        bne -
+       lda #$0d
        jmp CHROUT
