package Response::Inventory::Export;

use strict;
use warnings;
use Carp ();

use Response::Inventory ();

our $VERSION = '5.3';

# Both documents come from the library's writers (Response::Inventory::document):
# no format's logic is in Perl.
sub _document {
    my ($format, $who, @args) = @_;
    Carp::croak("Usage: Response::Inventory::Export::$who(NAME)") unless @args == 1 && defined $args[0];
    my $doc = Response::Inventory::document($format, $args[0]);
    utf8::encode($doc) if utf8::is_utf8($doc);    # bytes, ready to print
    return $doc;
}

sub json { return _document('json', 'json', @_) }

sub sacpz { return _document('sacpz', 'sacpz', @_) }

1;
__END__

=head1 NAME

Response::Inventory::Export - write a channel epoch as a response/1 JSON document or a SAC pole-zero file

=head1 SYNOPSIS

  use Response::Inventory::Export;

  my $name = 'tests/data/stationxml/IU_ANMO_BH.xml#IU.ANMO.00.BHZ@2013-01-01';
  my $json = Response::Inventory::Export::json($name);     # every stage, exactly
  my $pz   = Response::Inventory::Export::sacpz($name);    # analog stage and sensitivity
  print $pz;

=head1 DESCRIPTION

Both functions take a name as C<Response::get_response_from_file> does
(C<PATH#SELECTOR>; C<< $epoch->selector >> of L<Response::Inventory> is
one) and return the document as a string of bytes (UTF-8), ready to print
or to write to a file.  No response stays loaded after a call.  Failures
die with the library's message (a file that does not load) or with one
line that names the epoch and says why the document cannot be written.

=head2 Response::Inventory::Export::json(NAME)

A C<response/1> document (F<docs/json-format.md> of the source
repository) that loads back to the same records and the same values, to
the last bit: every field of every stage (type, sequence, description,
author, apply, the gain and its frequency when the file states one, units,
transfer, normalization and its frequency, poles and zeros with their
errors, sample rate, decimation factor and offset, midpoint, numerator and
denominator with their errors, how the file gave an FIR's taps
(C<symmetry>), delay and correction, table columns with their errors,
polynomial coefficients), the instrument name and the channel's stated
sensitivity and its frequency, which the gain rules use, and C<gain_rules>,
the rules that decided the epoch's gains (C<field>, or C<as written> for a
JSON document evaluated as written), so that the document evaluates as
its source did.  Each number has
the fewest of 15, 16 and 17 significant digits that the C library reads
back as the same double (a negative zero is written C<-0.0>); empty texts,
empty denominators, zero delays and corrections and error lists of zeros
only are left out, as the reader's defaults are the same.  A text that is
not UTF-8 cannot be written (the format requires it), nor can a number
that is not finite: either fails the call, naming the field.

What the format has no key for does not carry over: the network, station,
location and channel codes and the epoch (a JSON document is one channel
valid at all times), the decimation of an analog stage or of an IIR stage
(the IIR's sample rate does), and the channel's own units where they differ
from those of its stages.  None of them changes a record or a value.

=head2 Response::Inventory::Export::sacpz(NAME)

A SAC pole-zero file of one block: its first stage, analog poles and
zeros, with the input in metres of displacement and poles and zeros in
rad/s:

=over

=item *

poles and zeros in Hz are multiplied by 2 pi, and A0 by (2 pi)^(npoles -
nzeros);

=item *

one zero at the origin is added per order from the input to displacement:
one for velocity, two for acceleration;

=item *

C<CONSTANT> is the stage's A0 as evaluation uses it (its C<used_a0> from
C<Response::Inventory::describe>: see "Which gains are used" in
L<Response>), times the stated sensitivity, scaled from NM, MM or CM to
metres.

=back

The file evaluates as the analog stage normalized by its gain, times the
sensitivity, per metre: the digital stages are not in it, so it agrees
with the whole response where they are flat.  The header comments are
those of the data centres' files: C<NETWORK>, C<STATION>, C<LOCATION>
(C<--> for an empty one), C<CHANNEL>, C<CREATED>, C<START>, C<END> (C<N/A>
for no start, the year 2599 for an open end), C<DESCRIPTION> (the stage's
description), C<SAMPLE RATE> (where known), C<INPUT UNIT : M>, C<OUTPUT
UNIT>, C<INSTTYPE> (the instrument), C<INSTGAIN> (the stage's stated gain,
where it states one), C<SENSITIVITY> and C<A0>, so that C<CONSTANT> is
C<A0> times C<SENSITIVITY>.  C<INSTGAIN> and C<SENSITIVITY> carry the
epoch's input unit, or its SI unit where they were scaled to metres.
Numbers have the fewest digits, at least 7, that read back as the same
double.

It refuses an epoch whose first stage is not analog poles and zeros, whose
input is no ground motion (pressure, strain, volts), or that states no
overall sensitivity (or one of 0).

=head1 EXAMPLES

Every epoch of a file as a SAC pole-zero file, one block after another, as
the data centres concatenate them; the epochs that cannot be written say
why on standard error:

  use Response::Inventory;
  use Response::Inventory::Export;
  for my $e (Response::Inventory->open('tests/data/stationxml/IU_ANMO_BH.xml')->epochs) {
      my $pz = eval { Response::Inventory::Export::sacpz($e->selector) };
      print $pz // '';
      print STDERR $@ unless defined $pz;
  }

=head1 SEE ALSO

L<Response::Inventory>, L<Response>, F<respeval> (C<--export>).

=cut
