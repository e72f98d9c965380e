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
or to write to a file.  The documents are the library's own, as
C<Response::Inventory::document(FORMAT, NAME)> gives them (which takes
several names, and writes StationXML and RESP too): these functions are
that call for one name, with the result as bytes.  No response stays
loaded after a call.  Failures die with the library's message: a file that
does not load, or an epoch the format cannot hold, named with its stage
(L<Response::Inventory/last_error> is then C<unwritable>).

=head2 Response::Inventory::Export::json(NAME)

A C<response/1> document (F<docs/json-format.md> of the source
repository) of one epoch that loads back to the same records and the same
values, to the last bit: every field of every stage as the library holds
it once loaded (type, sequence, description in full, author, apply, the
gain and its frequency when the file states one, units and their
descriptions, transfer, normalization and its frequency, poles and zeros
with their errors, sample rate, decimation factor and offset, midpoint,
numerator and denominator with their errors, how the file gave an FIR's
taps (C<symmetry>), delay and correction, table columns with their errors,
polynomial coefficients), and of the channel its network, station,
location and channel codes, its epoch (C<start>, C<end>), where it is and
how it points, its sensor and datalogger, its sample rate, its units, the
stated sensitivity and its frequency, and C<gain_rules>, the rules that
decided the epoch's gains (C<field>, or C<as written> for a JSON document
evaluated as written), so that the document stands alone and evaluates as
its source did.  Each number has the shortest text that reads back as the
same double (a negative zero is written C<-0.0>); empty texts, empty
denominators, zero delays and corrections and error lists of positive
zeros only are left out, as the reader's defaults are the same.  A text
that is not UTF-8 cannot be written (the format requires it), nor can a
number that is not finite, nor an epoch without stages ("no channel epoch
with a response to write"); a NAME that gives several epochs fails at the
second (a document holds one).

What the format has no key for does not carry over: the decimation of an
analog stage (which changes no record or value).

=head2 Response::Inventory::Export::sacpz(NAME)

A SAC pole-zero file, one block per epoch the name gives, in the layout
of the data centres' files (F<docs/sacpz-writer.md> of the source
repository):

=over

=item *

the zeros and poles of every analog pole-zero stage of the chain, in rad/s:
poles and zeros in Hz are multiplied by 2 pi, and A0 by (2 pi)^(npoles -
nzeros);

=item *

for a ground-motion input, the input in metres of displacement: one zero
at the origin added for velocity, two for acceleration, NM, MM, CM scaled
to metres; any other input (pressure) keeps its unit;

=item *

C<CONSTANT>: the product of the analog stages' A0s as the file states them,
times the stated sensitivity per SI unit, as the data centres compute it.

=back

The file evaluates as the analog stages times the sensitivity, per metre:
the digital stages are not in it, so it agrees with the whole response
where they are flat.  The header comments are those of the data centres'
files: C<NETWORK>, C<STATION>, C<LOCATION> (C<--> for an empty one),
C<CHANNEL>, C<CREATED>, C<START>, C<END> (C<N/A> for no start, the year
2599 for an open end), C<DESCRIPTION> (the first analog stage's name),
C<LATITUDE>, C<LONGITUDE>, C<ELEVATION>, C<DEPTH>, C<DIP (SEED)>,
C<AZIMUTH> and C<SAMPLE RATE> (where known), C<INPUT UNIT>, C<OUTPUT UNIT>,
C<INSTTYPE> (the sensor), C<INSTGAIN> (the first analog stage's stated
gain), C<COMMENT> (which stages the roots are of), C<SENSITIVITY> (with its
unit and its frequency) and C<A0>, so that C<CONSTANT> is C<A0> times
C<SENSITIVITY>.  An epoch read from a SAC pole-zero file is written as it
was read.

It refuses, naming the stage, a chain with a response list or a
polynomial, one without an analog pole-zero stage, an analog stage whose
A0 is 0, and an epoch that states no overall sensitivity (or one of 0).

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
