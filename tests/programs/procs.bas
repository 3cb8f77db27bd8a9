10 REM Procedures, functions, GOSUB and line numbers
20 PROCgreet("world")
30 PRINT FNfact(6)
40 GOSUB 200
50 X%=2
60 ON X% GOTO 70,80,90
70 PRINT "one":GOTO 100
80 PRINT "two":GOTO 100
90 PRINT "three"
100 RESTORE 300
110 READ A$,B%
120 PRINT A$;B%
130 IF B%>1 THEN 150
140 PRINT "not here"
150 PRINT "here"
160 END
200 PRINT "in the subroutine"
210 RETURN
300 DATA apple,7
310 DEF PROCgreet(W$)
320 LOCAL L%
330 L%=LEN(W$)
340 PRINT "Hello, ";W$;" (";L%;")"
350 ENDPROC
360 DEF FNfact(N%)
370 IF N%<2 THEN =1
380 =N%*FNfact(N%-1)
