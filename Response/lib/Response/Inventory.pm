package Response::Inventory;

use strict;
use warnings;

our $VERSION = '5.3';

# The functions are registered by the bootstrap of the Response module.
require Response;

1;
__END__

=head1 NAME

Response::Inventory - evaluate a response, or one of its stages, at many frequencies in one call

=head1 SYNOPSIS

  use Response::Inventory;

  my $r = Response::get_response_from_file('RESP.IU.ANMO.00.BHZ');
  my @f = map { 10 ** ($_ / 10) } -30 .. 10;      # 1 mHz to 10 Hz
  my ($amp, $phase) = Response::Inventory::evaluate_response($r, \@f);
  printf "%g Hz: %g, %g deg\n", $f[$_], $amp->[$_], $phase->[$_] for 0 .. $#f;

  my ($g) = $r->groups;
  my ($ga, $gp) = Response::Inventory::evaluate_group($g, \@f);

  print Response::Inventory::format_rows(',', \@f, $amp, $phase);   # CSV rows, exact

=head1 DESCRIPTION

The building blocks of the inventory interface: the evaluation of a whole
response or of one group at every frequency of a list, in one call of the
library (C<eval_response_n>, C<eval_response_group_n>), where the methods
C<< $r->eval >> and C<< $g->eval >> of L<Response> take one frequency per
call.  Element I<i> of the results is, to the last bit, what C<eval> gives
at frequency I<i>: the same angular frequency C<(f * 2) * pi> reaches the
library, which gives the same complex value at each frequency whichever call
asks, and the same conversion to amplitude and phase follows.  A third
function writes columns of numbers as text rows, exactly and fast.

The functions are plain functions, not methods, and live in the shared
object of L<Response>; C<use Response::Inventory> loads it.

=head2 Response::Inventory::evaluate_response(RESPONSE, FREQUENCIES)

  my ($amplitudes, $phases) = Response::Inventory::evaluate_response($r, [0.1, 1, 10]);

RESPONSE is a C<ResponsePtr> (or an object of a package derived from it),
FREQUENCIES a reference to an array of frequencies in hertz; each element is
taken as a number as C<eval> takes its argument (an undefined one as 0,
with Perl's warning).  Returns two references to new arrays of the same
length: the amplitudes, and the phases in degrees (-180 to 180).  In scalar
context the phases.  An empty array gives two empty arrays.

=head2 Response::Inventory::evaluate_group(GROUP, FREQUENCIES)

The same for one C<Response_groupPtr>, as C<< $g->eval >> gives it at each
frequency.

=head2 Response::Inventory::format_rows(SEPARATOR, COLUMN, ...)

  print Response::Inventory::format_rows(',', \@f, $amplitudes, $phases);

The rows of equally long arrays of numbers as text: row I<i> holds element
I<i> of each COLUMN (an array reference), separated by SEPARATOR, and ends
in a newline.  Each number is written in the shortest decimal form that
reads back as the same double (fixed or with an exponent, whichever is
shorter: C<0.1>, C<1e+05>, C<-0>); one that is not finite as Perl prints it
(C<NaN>, C<Inf>, C<-Inf>).  Elements are taken as numbers as the evaluation
functions take them.  No columns, or empty ones, give the empty string.

=head1 ERRORS

  Usage: Response::Inventory::evaluate_response(object, frequencies) at x.pl line 3.
  Response::Inventory::evaluate_response: object is not of type ResponsePtr at x.pl line 4.
  Response::Inventory::evaluate_group: frequencies is not an array reference at x.pl line 5.
  Response::Inventory::format_rows: column 2 has 3 rows, column 1 4 at x.pl line 6.

When the library cannot evaluate a frequency, the call dies with the
library's text for the first such frequency in the list (the text C<eval>
gives at that frequency), then one fixed line:

  stage 2: 150 Hz lies outside the response table (0.01 to 100 Hz)
  eval_response: cannot evaluate 'x.json' at 150 Hz
  Response::Inventory::evaluate_response: eval_response_n() error.

and returns nothing.

=head1 SEE ALSO

L<Response>, F<respeval>.

=head1 LICENSE

This library is free software; you can redistribute it and/or modify it
under the same terms as Perl itself.

=cut
