; The data part, block DATA, at 0x3400: a line of text for the code part
; to print, in PETSCII, ending in a zero.
;
;   acme -f cbm -o data.prg data.asm

        * = $3400
        !pet "the code part prints the data part", 0
