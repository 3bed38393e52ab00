# Warnings for the project's own targets: brindlewick_warnings(<target>)
function(brindlewick_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor)
endfunction()
