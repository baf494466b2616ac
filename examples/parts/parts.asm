; The first part: parts.bas as BASIC 3.5 keeps it in memory, at 0x1001.
; Each line is a link to the next line, the line number, the line's text
; with its keywords as one-byte tokens, and a zero; two zeros end it.
;
;   acme -f cbm -o parts.prg parts.asm

COLOR  = $e7
IF     = $8b
THEN   = $a7
LOAD   = $93
SCNCLR = $e8
PRINT  = $99
SYS    = $9e
EQUALS = $b2

        * = $1001
l10     !word l20, 10
        !byte COLOR : !text "0,1:" : !byte COLOR : !text "4,1:" : !byte COLOR : !text "1,2,7", 0
l20     !word l30, 20
        !byte IF : !text "P" : !byte EQUALS : !text "0" : !byte THEN : !text "P" : !byte EQUALS
        !text "1:" : !byte LOAD : !text "\"CODE\",1,1", 0
l30     !word l40, 30
        !byte IF : !text "P" : !byte EQUALS : !text "1" : !byte THEN : !text "P" : !byte EQUALS
        !text "2:" : !byte LOAD : !text "\"DATA\",1,1", 0
l40     !word l50, 40
        !byte SCNCLR : !text ":" : !byte PRINT : !text " \"BASIC PART RUNNING\"", 0
l50     !word l60, 50
        !byte SYS : !text " 12288", 0
l60     !word end, 60
        !byte PRINT : !text " \"ALL THREE PARTS ARE HERE\"", 0
end     !word 0
