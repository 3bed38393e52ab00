# Writes the text file INPUT into the header OUTPUT as the C++ string constant NAME.
file(READ ${INPUT} text)
get_filename_component(source ${INPUT} NAME)
file(WRITE ${OUTPUT} "#pragma once\n// Generated from ${source}; do not edit.\n"
     "inline constexpr const char ${NAME}[] = R\"shell_text(${text})shell_text\";\n")
