// The sign-in and sign-out routes: the form, a sign-in that starts a fresh
// session and returns to where the administrator was, and the sign-out.
// Each session started or ended writes its history entry in the same
// transaction; one that can't be written fails the request and changes
// nothing.
#ifndef QUILLMARK_WEB_PAGES_SIGNIN_ROUTES_H_
#define QUILLMARK_WEB_PAGES_SIGNIN_ROUTES_H_

#include "web/app/visit.h"

namespace quillmark::web {

// /login: GET the form (or, signed in, the way back); POST username and
// password.
http::HttpResponse SigninPage(Visit& visit);
// /logout (POST): ends the session.
http::HttpResponse SignoutPage(Visit& visit);

}  // namespace quillmark::web

#endif  // QUILLMARK_WEB_PAGES_SIGNIN_ROUTES_H_
