# Brotli for a Windows target, compiled from Debian's source package (scripts/brotli-source.sh
# fetches and unpacks it into the cache directory below): brotli::decoder for the embedded
# assets, brotli::encoder only for the tests that make their own streams. Brotli's code is not
# ours: no warning flags of ours, and its headers come in as SYSTEM.
set(VELTRUN_BROTLI_SOURCE "${VELTRUN_FETCH_CACHE}/brotli/source" CACHE PATH
    "Brotli's unpacked source package (scripts/brotli-source.sh)")
if(NOT EXISTS "${VELTRUN_BROTLI_SOURCE}/c/include/brotli/decode.h")
  message(FATAL_ERROR "Brotli's source is not at ${VELTRUN_BROTLI_SOURCE}: "
                      "run scripts/brotli-source.sh, or set VELTRUN_BROTLI_SOURCE")
endif()

set(brotli_c "${VELTRUN_BROTLI_SOURCE}/c")
file(GLOB brotli_common_sources "${brotli_c}/common/*.c")
file(GLOB brotli_decoder_sources "${brotli_c}/dec/*.c")
file(GLOB brotli_encoder_sources "${brotli_c}/enc/*.c")

add_library(veltrun_brotli_common STATIC EXCLUDE_FROM_ALL ${brotli_common_sources})
target_include_directories(veltrun_brotli_common SYSTEM PUBLIC "${brotli_c}/include")
add_library(veltrun_brotli_decoder STATIC EXCLUDE_FROM_ALL ${brotli_decoder_sources})
target_link_libraries(veltrun_brotli_decoder PUBLIC veltrun_brotli_common)
add_library(veltrun_brotli_encoder STATIC EXCLUDE_FROM_ALL ${brotli_encoder_sources})
target_link_libraries(veltrun_brotli_encoder PUBLIC veltrun_brotli_common)

add_library(brotli::decoder ALIAS veltrun_brotli_decoder)
add_library(brotli::encoder ALIAS veltrun_brotli_encoder)
