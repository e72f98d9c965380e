// eval.cpp - placeholder evaluator, replaced by the real one.
#include "elog.h"
#include "model.hpp"

namespace resp {
void eval_prepare(Response_group &, Arr &, Arena &) {}
} // namespace resp

extern "C" int eval_response(double, Response *, double *, double *) {
    resp::log_line("eval_response: not built yet");
    return RESPONSE_ERR;
}
extern "C" int eval_response_group(double, Response_group *, double *, double *) {
    resp::log_line("eval_response_group: not built yet");
    return RESPONSE_ERR;
}
