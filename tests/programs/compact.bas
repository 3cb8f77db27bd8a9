10REM Typed as people type: no spaces, abbreviations
20FORI%=1TO5:P.I%*I%;:N.:P.
30A%=0:REP.A%=A%+3:U.A%>10:P."A%=";A%
40IFA%>10P."big"ELSEP."small"
50T%=7:IFT%=7THEN70
60P."skipped"
70DIMN%(3):FORI%=0TO3:N%(I%)=I%*2:N.:P.N%(3)
80S$="":FORI%=65TO70:S$=S$+CHR$I%:N.:P.S$;LENS$
90PROCp(3):END
100DEFPROCp(N%):LOCALI%:FORI%=1TON%:P.;I%;:N.:P.:E.
