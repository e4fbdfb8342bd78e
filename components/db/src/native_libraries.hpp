#pragma once
// libpq and ICU, opened at the first database command: a start maps neither.
#include <core/error.hpp>

#include <cstdint>
#include <string>

// Types and constants only: the functions come from the table below.
#include <libpq-fe.h>

namespace zv::db {

struct Libpq {
    decltype(&PQconnectStartParams) connect_start_params;
    decltype(&PQconnectPoll) connect_poll;
    decltype(&PQstatus) status;
    decltype(&PQsocket) socket;
    decltype(&PQerrorMessage) error_message;
    decltype(&PQsetErrorVerbosity) set_error_verbosity;
    decltype(&PQsetNoticeProcessor) set_notice_processor;
    decltype(&PQfinish) finish;
    decltype(&PQsendQuery) send_query;
    decltype(&PQsendPrepare) send_prepare;
    decltype(&PQsendQueryPrepared) send_query_prepared;
    decltype(&PQsendDescribePrepared) send_describe_prepared;
    decltype(&PQsetSingleRowMode) set_single_row_mode;
    decltype(&PQconsumeInput) consume_input;
    decltype(&PQisBusy) is_busy;
    decltype(&PQgetResult) get_result;
    decltype(&PQresultStatus) result_status;
    decltype(&PQresultErrorField) result_error_field;
    decltype(&PQresultErrorMessage) result_error_message;
    decltype(&PQclear) clear;
    decltype(&PQntuples) ntuples;
    decltype(&PQnfields) nfields;
    decltype(&PQfname) fname;
    decltype(&PQftype) ftype;
    decltype(&PQgetvalue) getvalue;
    decltype(&PQgetlength) getlength;
    decltype(&PQgetisnull) getisnull;
    decltype(&PQsetnonblocking) setnonblocking;
    decltype(&PQflush) flush;
    decltype(&PQgetCancel) get_cancel;
    decltype(&PQcancel) cancel;
    decltype(&PQfreeCancel) free_cancel;
    decltype(&PQbackendPID) backend_pid;
};

// The loaded library, or the failure text naming it.
Result<Libpq const*> libpq_library();

// ICU's character properties, for the word characters of the SQL guard.
struct Icu {
    int8_t (*has_binary_property)(int32_t c, int property);
    int8_t (*char_type)(int32_t c);
};

Result<Icu const*> icu_library();

// Test seam: the file to open instead of the system's library (reset by an empty text).
void set_library_file_for_tests(std::string libpq, std::string icu);

} // namespace zv::db
