# The module as the target loads it: every module source compiled in the 2.4
# ARM kernel's code model and linked into one relocatable object (ld -r).
# The one place the target's flags are written; the target preset, the test
# suite's copy of the object and .ci/target-check all build through it.
set(CMOS_TARGET_CXX arm-linux-gnueabi-g++ CACHE STRING "Compiler for the target object")
set(CMOS_TARGET_CC arm-linux-gnueabi-gcc CACHE STRING "C compiler and assembler for target test objects")
set(CMOS_TARGET_LD arm-linux-gnueabi-ld CACHE STRING "Linker for the target object")

# The kernel's code model: old ABI, ARMv4 in ARM state (plain `mov pc, lr`, no
# V4BX relocations), soft float, no PIC; nothing a kernel does not run
# (exceptions, RTTI, unwind tables, guarded statics, unique symbols).
set(CMOS_TARGET_FLAGS
  -march=armv4 -marm -mabi=apcs-gnu -mno-thumb-interwork -msoft-float -fno-pic -fno-gnu-unique
  -ffreestanding -fno-exceptions -fno-rtti -Os
  -std=c++20 -fno-threadsafe-statics -fno-unwind-tables -fno-asynchronous-unwind-tables -fno-common
  -nostdlib -DCMOS_TARGET
  -Wall -Wextra -Werror -Wno-missing-field-initializers)

# cmos_target_object(NAME OUTPUT) adds target NAME that builds OUTPUT.
function(cmos_target_object name output)
  file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/module/*/*.cpp)
  file(GLOB_RECURSE headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/module/*.h)
  get_filename_component(dir ${output} DIRECTORY)
  set(objects)
  foreach(src ${sources})
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR}/module ${src})
    string(REPLACE "/" "_" obj ${rel})
    string(REGEX REPLACE "\\.cpp$" ".o" obj ${obj})
    set(obj ${dir}/objects/${obj})
    add_custom_command(OUTPUT ${obj}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}/objects
      COMMAND ${CMOS_TARGET_CXX} ${CMOS_TARGET_FLAGS} -I${PROJECT_SOURCE_DIR}/module -c ${src} -o ${obj}
      DEPENDS ${src} ${headers}
      COMMENT "Target object: ${rel}" VERBATIM)
    list(APPEND objects ${obj})
  endforeach()
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMOS_TARGET_LD} -r -o ${output} ${objects}
    DEPENDS ${objects}
    COMMENT "Target object: ${output} (ld -r)" VERBATIM)
  add_custom_target(${name} ALL DEPENDS ${output})
endfunction()
