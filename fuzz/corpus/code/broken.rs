fn f( { "unterminated
/* open