@echo off
echo.
echo    ====================================================
echo     SHOW - the sample demo of the demo-disk installer
echo    ====================================================
echo.
echo    This little demo stands where a real product demo
echo    would: its program is this batch file, its data are
echo    SLIDES.TXT and PRICES.DAT, and SHOW.DFL marks the
echo    directory as one that DEINSTAL may remove.
echo.
echo    To remove the demo, type DEINSTAL in this directory.
echo.
