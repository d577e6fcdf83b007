# The program in layers, each a library that sees only the headers of its
# own layer and those below it, through a folder of links made here: an
# include that runs the wrong way names no file, and fails to build.
#
#   base     the small shared pieces: names, numbers, fixed texts, end_run
#   formats  pure formats and decoders, no I/O
#   host     every call to the host (src/console/host_*, the text streams)
#   listing  the settings, the console's texts, the option words and
#            configuration files, the walk and its decisions, the outputs
#   run      the driver of one run

set(LUMBRA_LAYER_ROOT ${CMAKE_BINARY_DIR}/layers)

# Makes the folder of links for a layer: every header the patterns name.
function(lumbra_layer_view layer)
  set(view ${LUMBRA_LAYER_ROOT}/${layer})
  file(REMOVE_RECURSE ${view})
  foreach(pattern ${ARGN})
    file(GLOB headers RELATIVE ${CMAKE_SOURCE_DIR}/src CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${pattern})
    foreach(header ${headers})
      get_filename_component(folder ${view}/${header} DIRECTORY)
      file(MAKE_DIRECTORY ${folder})
      file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/${header} ${view}/${header} SYMBOLIC)
    endforeach()
  endforeach()
endfunction()

set(lumbra_base_headers run/names.h run/numbers.h run/fixed_text.h run/end_run.h)
set(lumbra_formats_headers ${lumbra_base_headers} formats/*.h)
set(lumbra_host_headers ${lumbra_formats_headers} console/host*.h)
set(lumbra_listing_headers ${lumbra_host_headers} console/console.h run/settings.h config/*.h listing/*.h outputs/*.h)
set(lumbra_run_headers ${lumbra_listing_headers} run/driver.h run/summary.h run/folder_source.h)
foreach(layer base formats host listing run)
  lumbra_layer_view(${layer} ${lumbra_${layer}_headers})
endforeach()

# A layer's library: its sources, the view of its layer, the layers below.
function(lumbra_layer layer)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;BELOW")
  add_library(lumbra2_${layer} STATIC ${arg_SOURCES})
  target_include_directories(lumbra2_${layer} PRIVATE ${LUMBRA_LAYER_ROOT}/${layer})
  foreach(below ${arg_BELOW})
    target_link_libraries(lumbra2_${layer} PUBLIC lumbra2_${below})
  endforeach()
endfunction()
