# Fails when a source of FOLDER saves a store or writes a file itself: it
# calls a save of TServerData or TDatabaseStorage, the server options' save
# or a safe write. A request names what it changes on its commit
# (server/store/commit/request_commit.h), which is the one door to the disk.
# Usage: cmake -DFOLDER=<folder> -P NoSavesIn.cmake
file(GLOB_RECURSE sources ${FOLDER}/*.h ${FOLDER}/*.cpp)
set(saves "data_?\\.(Save[A-Za-z]*|Make[A-Za-z]*Durable|CommitChangesLocked|WriteSideFile|PutDefaultPolicy|StoreReceivedSettings|FoldJournal|JournalChanges|SetModified)\\(")
string(APPEND saves "|Databases\\(\\)\\.(Save[A-Za-z]*|MakeChangeDurable)\\(")
string(APPEND saves "|[^A-Za-z_:]SafeWriteFile\\(|SaveServerSettings\\(")
set(found "")
foreach(source IN LISTS sources)
  file(STRINGS ${source} lines REGEX "${saves}")
  foreach(line IN LISTS lines)
    string(APPEND found "\n  ${source}: ${line}")
  endforeach()
endforeach()
if(found)
  message(FATAL_ERROR "These lines save outside the commit road:${found}")
endif()
