# The owner check: each part of the engine record (engine/engine.h) is written by its owner alone.
#
#   cmake -DROOT=<source root> -DGRAPH=<layers.txt> -P engine_owners.cmake
#
# Every layer reads the record through engine::instance(), which is const; the one way to write a
# part is that part's own...() function. So a file that names the function of a part it does not
# own, or casts the record's const away, is a write outside the owner, and is reported; the check
# then fails. The files checked are those of every library in GRAPH (the include check's graph,
# "library|folder|..." a line); engine/, the record's own folder, may name every part. Tests and
# benchmarks are no layer and set parts up as they need.
cmake_minimum_required(VERSION 3.25)
if(NOT ROOT OR NOT GRAPH)
  message(FATAL_ERROR "usage: cmake -DROOT=<source root> -DGRAPH=<layers.txt> -P ${CMAKE_SCRIPT_MODE_FILE}")
endif()
cmake_path(ABSOLUTE_PATH ROOT NORMALIZE)

# "function|owner,owner,...": an owner is a folder ("playback/") or one file.
set(owners
  "ownLifetime|sequencer/engine_start.cpp,playback/engine_shutdown.cpp"
  "ownDevices|playback/"
  "ownFileReader|timebase/"
  "ownTempoChanges|timebase/"
  "ownTransport|playback/"
  "ownMetronome|playback/"
  "ownTasks|playback/engine_tasks.cpp")
set(functions "")
foreach(entry IN LISTS owners)
  string(REPLACE "|" ";" fields "${entry}")
  list(GET fields 0 function)
  list(GET fields 1 allowed)
  string(REPLACE "," ";" allowed "${allowed}")
  list(APPEND functions ${function})
  set(owners_of_${function} ${allowed})
endforeach()
list(JOIN functions "|" alternatives)

file(STRINGS ${GRAPH} layers)
set(faults 0)
foreach(line IN LISTS layers)
  string(REPLACE "|" ";" fields "${line}")
  list(GET fields 1 folder)
  if(folder STREQUAL "engine")
    continue()
  endif()
  file(GLOB_RECURSE files RELATIVE ${ROOT} ${ROOT}/${folder}/*.h ${ROOT}/${folder}/*.cpp)
  list(SORT files)
  foreach(file IN LISTS files)
    file(STRINGS ${ROOT}/${file} lines)
    set(number 0)
    foreach(text IN LISTS lines)
      math(EXPR number "${number} + 1")
      # What a comment says is no write.
      string(REGEX REPLACE "//.*$" "" code "${text}")
      if(code MATCHES "const_cast[ \t]*<[^>]*(engine::|Engine|Lifetime|Devices|FileReader|TempoChanges|Transport|Metronome|EngineTasks)")
        message(NOTICE "${file}:${number}: casts the engine record's const away")
        math(EXPR faults "${faults} + 1")
      endif()
      string(REGEX MATCHALL "(${alternatives})[ \t]*\\(" named "${code}")
      foreach(call IN LISTS named)
        string(REGEX REPLACE "[ \t]*\\($" "" function "${call}")
        set(allowed FALSE)
        foreach(owner IN LISTS owners_of_${function})
          if(owner MATCHES "/$")
            string(FIND "${file}" "${owner}" at)
            if(at EQUAL 0)
              set(allowed TRUE)
            endif()
          elseif(file STREQUAL owner)
            set(allowed TRUE)
          endif()
        endforeach()
        if(NOT allowed)
          list(JOIN owners_of_${function} ", " who)
          message(NOTICE "${file}:${number}: writes through ${function}(), which only ${who} may")
          math(EXPR faults "${faults} + 1")
        endif()
      endforeach()
    endforeach()
  endforeach()
endforeach()

if(faults GREATER 0)
  message(FATAL_ERROR "${faults} write(s) of the engine record outside the part's owner: another "
    "layer asks the owner (its functions, or a request in engine/engine.h from below)")
endif()
