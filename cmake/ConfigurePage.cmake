# cmake -DINPUT=<page> -DOUTPUT=<page> -DAPP_HOST=<host> -P ConfigurePage.cmake
# Puts the build's app host into the loader page.
file(READ "${INPUT}" page)
string(REPLACE "__CORVELLA_APP_HOST__" "${APP_HOST}" page "${page}")
file(WRITE "${OUTPUT}" "${page}")
