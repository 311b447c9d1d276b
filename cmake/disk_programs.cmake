# The disk programs: starter, deployr and the machine's command interpreter
# as they go onto a demo floppy, which must leave room for the demo itself.
#
# deployr_disk_program(PROGRAM) beside each program's add_executable, and
# deployr_disk_program_libraries() once every target is defined, make each
# program small:
# - its own code and the libraries it links, but for those defined under
#   extraction/ (the decoders, the checksums and the block loop, which
#   keep the build type's optimisation, so that decoding loses no speed),
#   compiled for size (-Os) with link-time optimisation, every function and
#   object in a section of its own;
# - linked with link-time optimisation for size, unused sections dropped;
# - without symbols or debugging information: the debugging information goes
#   into build/debug/PROGRAM.debug (gdb -s build/debug/deployr.debug
#   build/disk/deployr), the program keeps a link to it.
#
# The libraries keep ordinary object code beside their link-time form (GCC's
# fat objects), so the tests and tools that link them link as before, without
# link-time optimisation. Clang has no such objects before version 17: there
# the libraries are compiled for size (-Oz) without it. A sanitizer or
# fuzzing build keeps its programs as they are (with their instrumentation
# they fit no floppy anyway).
#
# The three must take at most 640 KB together, so that a 1.44 MB floppy keeps
# about 800 KB for the demo (tests/e2e/demo_floppy_test.cpp holds them to
# it). Stripped, as built at -O2, they took 1,412 KB; for size, 628 KB with
# g++ (780 KB with clang; 652 KB in a Release build with Debian's hardening
# flags). Most of each is the platform, which all three carry. One shared
# library beside them for the code they share would make the four files
# about 390 KB (measured with everything at -Os), and each KB of shared code
# would then cost one KB instead of three. It is not done while the three
# fit the default build's 640 KB, because each program then no longer
# stands alone (a disk, a test or a user that copies one program would copy
# a program that does not start), the loader finds the library by its exact
# host name beside the program, outside the rules by which the platform
# finds a disk's files (any case; an image drive brings them in under their
# upper-case DOS names), and a library left from another build beside the
# programs would make them fail to start, or worse.

# Whether a target is a library of this project whose code the disk programs
# take as it is: one defined under extraction/.
function(deployr_keeps_its_speed target result)
  get_target_property(dir ${target} SOURCE_DIR)
  file(RELATIVE_PATH relative ${CMAKE_SOURCE_DIR} ${dir})
  if(relative STREQUAL "extraction" OR relative MATCHES "^extraction/")
    set(${result} TRUE PARENT_SCOPE)
  else()
    set(${result} FALSE PARENT_SCOPE)
  endif()
endfunction()

# The project's static libraries that `target` links, directly or through
# other libraries, appended to the list `out`.
function(deployr_linked_libraries target out)
  set(found ${${out}})
  set(pending ${target})
  while(pending)
    list(POP_FRONT pending current)
    set(links)
    foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
      get_target_property(more ${current} ${property})
      if(more)
        list(APPEND links ${more})
      endif()
    endforeach()
    foreach(item IN LISTS links)
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" item "${item}")
      if(NOT TARGET ${item})
        continue()
      endif()
      get_target_property(imported ${item} IMPORTED)
      if(imported OR item IN_LIST found)
        continue()
      endif()
      list(APPEND found ${item})
      list(APPEND pending ${item})
    endforeach()
  endwhile()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# The options of the disk programs' code, in `compile` and `link`.
function(deployr_size_options compile link)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    set(compile_options -Os -flto=auto -ffat-lto-objects)
    set(link_options -Os -flto=auto)
  else()
    # Clang's -Os keeps much of -O2's unrolling and inlining; -Oz is its size.
    set(compile_options -Oz)
    set(link_options -Oz)
  endif()
  list(APPEND compile_options -ffunction-sections -fdata-sections)
  list(APPEND link_options -Wl,--gc-sections)
  set(${compile} ${compile_options} PARENT_SCOPE)
  set(${link} ${link_options} PARENT_SCOPE)
endfunction()

# deployr_disk_program(PROGRAM), in the folder that defines PROGRAM: its own
# code for size, its link, and its debugging information moved aside.
function(deployr_disk_program program)
  if(DEPLOYR_SANITIZE OR DEPLOYR_FUZZ)
    return()
  endif()
  set_property(GLOBAL APPEND PROPERTY DEPLOYR_DISK_PROGRAMS ${program})
  deployr_size_options(compile_options link_options)
  target_compile_options(${program} PRIVATE ${compile_options})
  target_link_options(${program} PRIVATE ${link_options})
  if(CMAKE_OBJCOPY)
    set(debug_dir ${CMAKE_BINARY_DIR}/debug)
    set(debug_file ${debug_dir}/${program}.debug)
    add_custom_command(TARGET ${program} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E make_directory ${debug_dir}
      COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${program}> ${debug_file}
      COMMAND ${CMAKE_OBJCOPY} --strip-all --add-gnu-debuglink=${debug_file} $<TARGET_FILE:${program}>
      VERBATIM)
  else()
    target_link_options(${program} PRIVATE -s)
  endif()
endfunction()

# After every target is defined: the libraries that the disk programs link
# (but those under extraction/) compiled for size.
function(deployr_disk_program_libraries)
  get_property(programs GLOBAL PROPERTY DEPLOYR_DISK_PROGRAMS)
  set(libraries)
  foreach(program IN LISTS programs)
    deployr_linked_libraries(${program} libraries)
  endforeach()
  deployr_size_options(compile_options link_options)
  foreach(library IN LISTS libraries)
    get_target_property(type ${library} TYPE)
    deployr_keeps_its_speed(${library} keeps)
    if(type STREQUAL "STATIC_LIBRARY" AND NOT keeps)
      target_compile_options(${library} PRIVATE ${compile_options})
    endif()
  endforeach()
endfunction()
