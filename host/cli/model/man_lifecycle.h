// The man page's section on a batch's life: the states as a picture and a
// month's work, in roff (man_page.cpp places it after the verbs).
#pragma once

#include <string_view>

namespace zorve::cli {

// Holds finished roff that ManPage appends as it stands, without passing it through Roff, so the
// escapes a line needs must already be in it and a line that begins with a period is a request.
// The text between .nf and .fi keeps its line breaks. In the picture each "\-" prints as one
// character, so the "approved" line is 8 columns wider here than on the page; align by the printed
// width. The final newline is needed because the next section's .SH must begin a line, and the
// text cannot contain a parenthesis closed right before a double quote, which ends the literal.
inline constexpr std::string_view kManLifecycle = R"(A batch is \fBwritten\fR once a run keeps its records, \fBapproved\fR by a
second person after checking it, \fBclosed\fR once it is final, handed to
payment. An approved or closed batch refuses \fBrun\fR (with
\fB\-\-replace\fR or not) and \fBreverse\fR (exit 9) until \fBreopen\fR, with a
reason, takes it back to written. Each change is one transaction and one
entry in the register (\fBzorve runs\fR); a change refused is registered too
and exits 10.
.PP
.nf
             run (a batch kept)
                    |
                    v
  +-----------> written <-----------------------+
  |                 |                           |
  |   approve       | (not by who ran it:       |
  |                 |  four eyes)               |
  |                 v                           |
  |             approved \-\-\- reopen \-\-reason \-\-\-+
  |                 |                           |
  |   close         | (its records as approved: |
  |                 |  count, value, digest)    |
  |                 v                           |
  |              closed \-\-\-\- reopen \-\-reason \-\-\-+
  |
  +\-\- run \-\-replace, reverse: only while written
.fi
.PP
A person is the database's identity: on PostgreSQL \fBsession_user\fR, the
role the server authenticated (SET ROLE does not change it); on SQLite,
whose file cannot prove who anyone is, the operating\-system user. When the
PostgreSQL role \fBzorve_approver\fR exists, only its members approve, close,
reopen and change the policy. \fBzorve policy DB \-\-four\-eyes off\fR lets
who ran a batch approve it.
.PP
A month: run, review, approve, close.
.PP
.nf
zorve run     DB \-\-tipo 01 \-\-clase OBR \-\-ano 2026 \-\-mes 11 \-\-prd 01 \-\-envio 01
zorve report  DB \-\-tipo 01 ... \-\-envio 01 \-\-html nov.html
zorve approve DB \-\-tipo 01 ... \-\-envio 01 \-\-note "checked"
zorve close   DB \-\-tipo 01 ... \-\-envio 01
.fi
.PP
A late correction: reopen with a reason, replace, approve, close.
.PP
.nf
zorve reopen  DB \-\-tipo 01 ... \-\-envio 01 \-\-reason "late timesheet"
zorve run     DB \-\-tipo 01 ... \-\-envio 01 \-\-replace
zorve approve DB \-\-tipo 01 ... \-\-envio 01
zorve close   DB \-\-tipo 01 ... \-\-envio 01
.fi
)";

}  // namespace zorve::cli
