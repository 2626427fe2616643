// TODO: fix
// quorvel:binds design.web
// nerl:ticket T-12
// nerl:tikcet x
// nerl:
// nerl:Ticket x
/// quorvel:bind x
pub fn run() {}
/* nerl:pure
 * nerl:effects fs.read
 */
mod m { //! nerl:core
}
