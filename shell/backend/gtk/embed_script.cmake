# Writes the script INPUT into the header OUTPUT as a C++ string constant.
file(READ ${INPUT} script)
file(WRITE ${OUTPUT} "#pragma once\n// Generated from web_process/bridge.js; do not edit.\n"
     "inline constexpr const char kBridgeScript[] = R\"shell_script(${script})shell_script\";\n")
