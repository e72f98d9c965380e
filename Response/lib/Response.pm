package Response;

use strict;
use warnings;

our $VERSION = '5.3';

require XSLoader;
XSLoader::load('Response', $VERSION);

1;
__END__

=head1 NAME

Response - load instrument responses and evaluate them

=cut
