// The man page's section on a batch's life: the states as a picture and a
// month's work, in roff (man_page.cpp places it after the verbs).
#pragma once

#include <string_view>

namespace zorve::cli {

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
PostgreSQL role \fBzorve_approver\fR exists, only its members approve, close
and reopen. \fBzorve policy DB \-\-four\-eyes off\fR lets who ran a batch
approve it; on PostgreSQL only the schema's owner changes the policy.
.PP
\fBzorve roles DB\fR (PostgreSQL, run by the tables' owner after
\fBinit\fR and after every \fBupgrade\fR) makes the NOLOGIN roles
\fBzorve_operator\fR (runs, dry runs, reverse) and \fBzorve_approver\fR
(approve, close, reopen) with their rights and nothing more, and installs
guards the server keeps whoever sends the SQL, psql included: no record of
an approved or closed batch is added, changed or deleted; the register is
only added to, and a run completes its own entry and nothing else; a
batch's state changes only by approve, close and reopen, each with its
entry, four eyes checked by the server from the register; the policy is
the owner's. The owner alone passes them and can lift them (\fBALTER TABLE
\&... DISABLE TRIGGER\fR; \fBzorve roles\fR puts them back). Then: \fBGRANT
zorve_operator TO ana;\fR \fBGRANT zorve_approver TO luis;\fR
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
.PP
A batch already paid is not reopened: \fBzorve correct\fR pays, or
recovers, the difference in a batch of a later period, which then goes
through approve and close like any batch. The records it writes are the one
place a negative \fBVALOR\fR and \fBCANTIDAD\fR appear.
.PP
.nf
zorve correct DB \-\-tipo 01 ... \-\-mes 11 \-\-envio 01 \-\-into 2026\-12\-01/02 \-\-dry\-run
zorve correct DB \-\-tipo 01 ... \-\-mes 11 \-\-envio 01 \-\-into 2026\-12\-01/02
zorve approve DB \-\-tipo 01 ... \-\-mes 12 \-\-envio 02
.fi
)";

}  // namespace zorve::cli
