# Warnings and sanitizers shared by every target of ours.

# plinth_warnings(<target>): our code compiles warning-free.
function(plinth_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 /WX)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
  endif()
endfunction()

if(PLINTH_SANITIZE)
  add_compile_options(-fsanitize=${PLINTH_SANITIZE} -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${PLINTH_SANITIZE})
  if(PLINTH_SANITIZE MATCHES "undefined")
    add_compile_options(-fno-sanitize-recover=all)
  endif()
endif()
