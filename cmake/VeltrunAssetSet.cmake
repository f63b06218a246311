# veltrun_asset_set(<symbol> <directory> <out-var>)
# Generates <current binary dir>/<symbol in lower case>.cpp, which defines the constant
# AssetSet <symbol> holding every file under <directory>, and sets <out-var> to its path.
# Every file is a dependency, and the glob is re-checked at build time: a file added or changed
# regenerates the set. A removed file leaves only older inputs behind, so the file list itself
# is a dependency too (rewritten only when it changes).
function(veltrun_asset_set symbol directory out_var)
  string(TOLOWER "${symbol}" stem)
  set(output "${CMAKE_CURRENT_BINARY_DIR}/${stem}.cpp")
  set(listing_file "${CMAKE_CURRENT_BINARY_DIR}/${stem}_files.txt")

  file(GLOB_RECURSE files CONFIGURE_DEPENDS LIST_DIRECTORIES false "${directory}/*")
  list(JOIN files "\n" listing)
  set(previous_listing "")
  if(EXISTS "${listing_file}")
    file(READ "${listing_file}" previous_listing)
  endif()
  if(NOT previous_listing STREQUAL listing)
    file(WRITE "${listing_file}" "${listing}")
  endif()

  add_custom_command(
    OUTPUT "${output}"
    COMMAND veltrun_embed_assets "${directory}" "${output}" --symbol ${symbol}
    DEPENDS veltrun_embed_assets ${files} "${listing_file}"
    COMMENT "Embedding ${directory} as ${symbol}"
    VERBATIM)
  set(${out_var} "${output}" PARENT_SCOPE)
endfunction()
