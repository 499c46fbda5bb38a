# Fails unless the shared library's dynamic symbol table defines exactly the
# fifteen C exports. Run as: cmake -DLIBRARY=<path> -DNM=<nm> -P ExportList.cmake
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY} OUTPUT_VARIABLE table RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REPLACE "\n" ";" lines "${table}")
set(exported "")
foreach(line IN LISTS lines)
    # Symbols that the library defines for others to call: code, data, weak.
    if(line MATCHES "^[0-9a-fA-F]+ [TtDdBbRrWwVvui] (.+)$")
        list(APPEND exported "${CMAKE_MATCH_1}")
    endif()
endforeach()
list(SORT exported)
set(expected
    Ping extern_BuildTime extern_CalculateAcceleration extern_Clear extern_CreateComputationLayer
    extern_DeleteBodyFromArrays extern_DeleteComputationLayer extern_DetectCollisions extern_EstimateError
    extern_GetLastError extern_Integrate extern_ReadBodyDataFromArrays extern_ResolveTidalEffects
    extern_SwapIntegrationBuffers extern_WriteBodyDataToArrays)
list(SORT expected)
if(NOT exported STREQUAL expected)
    message(FATAL_ERROR "liborrery exports\n  ${exported}\nexpected\n  ${expected}")
endif()
message(STATUS "liborrery exports exactly the fifteen C functions")
