package Response;

use strict;
use warnings;

our $VERSION = '5.3';

require XSLoader;
XSLoader::load('Response', $VERSION);

1;
__END__

=head1 NAME

Response - load seismic instrument responses, inspect their stages, evaluate them

=head1 SYNOPSIS

  use Response;

  my $r = Response::get_response_from_file('tests/data/json/every_stage.json');
  print $r->filename, "\n";
  for my $g ($r->groups) {
      printf "%d %s %s\n", $g->sequence, $g->id, $g->description // '';
      my $p = $g->params;          # PazPtr, FapPtr, FirPtr, IirPtr or Fap2Ptr
      print join(' ', $p->poles), "\n" if $g->id eq 'PAZ';
  }
  my ($amp, $phase) = $r->eval(1.0);   # at 1 Hz; phase in degrees

=head1 DESCRIPTION

An instrument response is the transfer function of a sensor and its
recording chain, described as an ordered list of stages (groups).  This
module is a thin binding of the project's response library: the library
reads the file and evaluates it; the module hands its records to Perl as
objects, copies their fields out as numbers, strings and flat lists, and
turns library failures into exceptions.

Every object is a blessed reference to a scalar holding the address of a
record of the library.  Records are never released: a loaded response, its
groups and their stage records stay valid until the process ends, whatever
happens to the objects, and C<DESTROY> frees nothing.  Each call that hands
out a record makes a new object; two objects on one record carry the same
integer (C<$$a == $$b>).

The classes are C<ResponsePtr>, C<Response_groupPtr> and the five stage
classes C<PazPtr>, C<IirPtr>, C<FirPtr>, C<FapPtr> and C<Fap2Ptr>.  No
inheritance is set up between them.  A package of yours that inherits from
one of them passes its object check.

Results are pushed one value at a time.  No method looks at its calling
context: in scalar context you get the last value of the list, or C<undef>
when the list is empty, never a count.  Absent data is the empty list: an
empty description or author, a missing file name, parameters of a stage
kind the module does not know.

All values come back exactly as stored, in the library's units; only
C<eval> converts (hertz in, degrees out).

=head1 LOADING

=head2 Response::get_response_from_file(FILENAME)

  my $r = Response::get_response_from_file('tests/data/resp/RESP.BW.FURT..EHZ');
  my $s = Response::get_response_from_file('tests/data/stationxml/IU_ANMO_BH.xml#IU.ANMO.00.BHZ@2013-01-01');

Loads a response file and returns a C<ResponsePtr>.  The format is
recognised by content: StationXML, SEED RESP, SAC pole-zero, and the
project's JSON format (C<response/1>), each optionally gzip-compressed.
A C<#SELECTOR> suffix picks one channel epoch of a file that holds
several.  It is a plain function, not a method:
C<< Response->get_response_from_file(...) >> passes two arguments and fails
with the usage error.

=head2 Selectors

  FILE#NET.STA.LOC.CHA             the epochs of one channel
  FILE#NET.STA.LOC.CHA@TIME        those of them with start <= TIME < end
  FILE#@TIME                       the epochs of any channel holding TIME
  FILE#NET.STA.LOC.CHA@START/END   the one epoch whose start is START and
                                   whose end is END
  FILE#@START/END                  the epochs of any channel with exactly
                                   these bounds
  FILE#NET.STA.LOC.CHA@START~END   those of the channel that hold some
                                   time from START to END
  FILE#@START~END                  the same of any channel

TIME, START and END read C<YYYY-MM-DD[THH:MM[:SS[.fff]]][Z]> or
C<YYYY,DDD[,HH[:MM[:SS[.ffff]]]]>, in UTC.  C<open> as START stands for an
epoch without a start, as END for one without an end.  START and END match
to the fraction of a second that the file gives (C<2000-10-19T16:00:00>
equals C<2000,293,16:00:00.0000>).  A window C<@START~END> picks the epochs
with start E<lt>= END and START E<lt> end (an epoch ends before its end).
In each code C<?> stands for one character and C<*> for any run of them
(C<IU.ANMO.*.BH?>).  An empty location code is written as nothing or
C<--> (C<IU.ANMO..BHZ>); C<??> is a pattern of two characters, which does
not match it: a selector stored with C<??> for the empty location now
matches the channel's other locations instead.  In SEED RESP files C<??>
stays the empty location.  This function loads one epoch: a selector that
matches several fails with their list (L<Response::Inventory> lists them).

Only C<@START/END> picks an epoch that lies wholly inside another of its
channel, where every time it holds is also held by the other:

  my $r = Response::get_response_from_file(
      'tests/data/resp/RESP.CT.SAVY..BHE#CT.SAVY..BHE@1995-08-15T18:50:55/1995-10-29T00:00:00');

Write the name in single quotes: in double quotes Perl reads C<@1995> as
an array and drops it.  In a shell, quote it too.

When a selection matches no epoch or several, the error lists the epochs
(at most 20), each with a selector that loads it alone, ready to copy: the
short C<@TIME> where a time picks that epoch alone, else C<@START/END>.  A
line ends in C<no response> for an epoch the file gives no response (an
empty StationXML C<Response>); selected, such an epoch fails saying so.

  RESP.CT.SAVY..BHE: 2 channel epochs match; choose one with a selector:
    RESP.CT.SAVY..BHE#CT.SAVY..BHE@1995-02-18T00:12:45  (1995-02-18T00:12:45 to 1995-10-29T00:00:00)
    RESP.CT.SAVY..BHE#CT.SAVY..BHE@1995-08-15T18:50:55/1995-10-29T00:00:00  (1995-08-15T18:50:55 to 1995-10-29T00:00:00)
  no response loaded from 'RESP.CT.SAVY..BHE'

=head2 The JSON format in brief

  {"format": "response/1", "instrument": "STS-2",
   "stages": [
    {"type": "PAZ", "normalization": 3948.58, "frequency": 1.0,
     "poles": [[-0.037004, 0.037016], [-0.037004, -0.037016]],
     "zeros": [[0, 0], [0, 0]]},
    {"type": "FIR", "samplerate": 200, "decimation_factor": 2,
     "numerator": [0.25, 0.25, 0.25, 0.25]}
   ]}

C<format> must be C<"response/1">; C<stages> lists the stages in order, each
with a C<type> of C<PAZ>, C<FIR>, C<IIR>, C<FAP>, C<FAP2> or C<POLYNOMIAL>.
Every field that the accessors below return has a key of the same or a
similar name (C<sequence>, C<description> of which the group keeps the
first 12 bytes, C<author> of at most 44, C<apply>, C<poles> and C<zeros> as C<[re, im]> pairs with their
C<*_errors>, C<samplerate>, C<decimation_factor>, C<decimation_offset>,
C<midpoint>, C<numerator>, C<denominator>, C<frequencies>, C<amplitudes>,
C<phases> and their error arrays), plus C<gain>, C<gain_frequency>, units and
C<transfer> for evaluation.  The full format, with every default, is in
F<docs/json-format.md> of the source repository.

=head1 ResponsePtr

=head2 $r->filename

  my ($name) = $r->filename;

The file name as passed to C<get_response_from_file>; nothing when the
record holds none.

=head2 $r->groups

  my @groups = $r->groups;     # Response_groupPtr objects, in stage order
  my $last   = $r->groups;     # the last group (scalar context), or undef

=head2 $r->eval(FREQUENCY)

  my ($amp, $phase) = $r->eval(1.0);

Amplitude and phase (degrees, -180 to 180) of the whole response at a
frequency in hertz: the product of every group whose C<apply> is not 0.
The library gets the angular frequency C<(f * 2) * pi>; a value of exactly
0 gives C<(0, 0)>.  In scalar context the phase.

The complex value is the product, in group order, of the values the
library gives for each applied group (those C<< $g->eval >> converts), to
the last bit.  What does not depend on the frequency is prepared when the
file is loaded; a call reads again only each group's C<apply> and the poles
and zeros of its pole-zero stages, so C<< $paz->sort >> is seen, and the
library treats every other field of its records as read-only.  The library
computes its sines and cosines itself, and the sums of its FIR stages and
their rotations use fused multiply-adds: one instruction where the CPU has
AVX2 and FMA (which it uses where it can), the C library's correctly rounded
C<fma> on other CPUs, where FIR stages take longer.  Its complex values are therefore the
same bits on every CPU; the amplitude and phase then come from the C
library's C<sqrt> and C<atan2>.  L<Response::Inventory> evaluates many frequencies in
one call, with the same results.

=head2 Which gains are used

A file states its gains several times over: each pole-zero stage's A0 at its
normalization frequency, each stage's gain at its gain frequency, and the
channel's sensitivity at its own frequency.  They seldom agree exactly.
C<eval> uses them as the field's evaluators do, so that values can be
compared with theirs (a JSON document is evaluated as written, A0 times
gain times the transfer function, unless it asks for these rules with
C<"gain_rules": "field"> or states a C<sensitivity> or an FIR's
C<symmetry>; see F<docs/json-format.md>):

=over

=item *

The reference frequency is the sensitivity's frequency; without a stated
sensitivity, the last stage gain frequency that is not 0 Hz; else 0.

=item *

A pole-zero, FIR or coefficient stage whose gain frequency (or, for poles
and zeros, A0 frequency) differs from the reference frequency is scaled so
that its magnitude at its gain frequency is exactly its stated gain; the
file's A0 is then not used.  Otherwise A0 and the gain are used as written.

=item *

An FIR given with all its taps whose taps sum more than 2 % away from 1 has
them divided by their sum.

=item *

A channel whose only stage states no gain takes the stated sensitivity as
that stage's gain (a lone response list, normalized to 1, then comes out in
counts per unit).  Response lists and polynomials are never rescaled.

=back

The accessors still return every value as the file gives it, so a product of
C<normalization>, gains and poles and zeros computed by hand can differ from
C<eval> by a constant factor; F<docs/gain-rules.md> in the source repository
gives every case.  C<< $g->eval >> includes its stage's rule.
C<Response::Inventory::describe> (L<Response::Inventory>) reports for each
stage the A0 and the gain that evaluation uses and the rule that chose them.

=head1 Response_groupPtr

=head2 $g->sequence, $g->apply

  my $n = $g->sequence;        # the stage number, an integer
  my $a = $g->apply;           # 0: left out of $r->eval

=head2 $g->id

  my $tag = $g->id;            # PAZ, FAP, FIR, IIR, FAP2 or UNKNOWN

The type tag of the stage.  A kind the module has no class for (a
polynomial stage, for one) is C<UNKNOWN>.

=head2 $g->description, $g->author

  my $d = $g->description // '(none)';

The stage's texts as bytes, up to 12 and 44 bytes; nothing when empty.

=head2 $g->params

  my $p = $g->params;

The stage's parameters as an object of the class that C<id> selects:
C<PazPtr> (PAZ), C<FapPtr> (FAP), C<FirPtr> (FIR), C<IirPtr> (IIR),
C<Fap2Ptr> (FAP2); nothing for C<UNKNOWN>.

=head2 $g->eval(FREQUENCY)

  my ($amp, $phase) = $g->eval(0.1);

As C<< $r->eval >>, for this one stage, including its gain as the rules
above apply it.

=head1 PazPtr and IirPtr

Analog (PAZ) and digital (IIR) stages given by poles and zeros.  Lists are
flat: the real then the imaginary part of each entry, so a list holds twice
as many values as there are poles or zeros.

  my @p = $paz->poles;             # re0, im0, re1, im1, ...
  my @pe = $paz->pole_errors;      # one error entry per pole
  my @z = $paz->zeros;
  my @ze = $paz->zero_errors;
  my ($a0, $f0) = $paz->normalization;   # factor, then its frequency
  $paz->sort;                      # PazPtr only

=head2 $paz->sort

Puts the poles and, separately, the zeros of a PAZ stage into canonical
order in place: ascending by squared magnitude, equal magnitudes ascending
by imaginary part (so of a conjugate pair the negative imaginary part comes
first); each error entry moves with its value.  Entries holding a NaN stay
where they are.  The change is in the library's record, so every object on
the stage, and later evaluations, see it.  Returns nothing.  C<IirPtr> has no
C<sort>.

=head1 FirPtr

  my $rate = $fir->samplerate;               # input sample rate
  my $d    = $fir->decimation_factor;        # integer
  my $o    = $fir->seed_decimation_offset;   # integer
  my $m    = $fir->midpoint;
  my @b  = $fir->numerator_coefficients;
  my @be = $fir->numerator_coefficient_errors;
  my @a  = $fir->denominator_coefficients;   # often empty
  my @ae = $fir->denominator_coefficient_errors;

=head1 FapPtr and Fap2Ptr

Amplitude-phase tables, one list per column; element I<i> of every list is
row I<i>.

  my @f = $fap->frequencies;
  my @a = $fap->amplitudes;
  my @ae = $fap->amplitude_errors;           # FapPtr only
  my @p = $fap->phases;                      # degrees
  my @pe = $fap->phase_errors;               # FapPtr only

  my @ah = $fap2->amplitude_errors_high;     # Fap2Ptr: high and low errors
  my @al = $fap2->amplitude_errors_low;
  my @ph = $fap2->phase_errors_high;
  my @pl = $fap2->phase_errors_low;

C<Fap2Ptr> also has C<frequencies>, C<amplitudes> and C<phases>.

=head1 ERRORS

Argument failures die with a message that ends without a line break, so
Perl appends the script location:

  Usage: PazPtr::poles(object) at x.pl line 3.
  Usage: ResponsePtr::eval(object, frequency) at x.pl line 4.
  Usage: Response::get_response_from_file(filename) at x.pl line 5.
  PazPtr::poles: object is not of type PazPtr at x.pl line 6.
  PazPtr::DESTROY: object is not a reference at x.pl line 7.

Failures of the library die with the library's error text first, then one
fixed line and a line break:

  x.json:3:15: stages[0].poles[1]: expected [real, imaginary]
  no response loaded from 'x.json'
  get_response_from_file: get_response(x.json) error.

  stage 2: 150 Hz lies outside the response table (0.01 to 100 Hz)
  response_group_eval: eval_response_group() error.

  ...
  response_eval: eval_response() error.

Each message carries only what the library logged for that failure.

A file name that holds a NUL byte fails the same way, before the library
sees it (it would read the name only up to the NUL, and load another file),
the NUL shown as C<\x00>:

  x.json\x00.bak: file name contains a NUL byte
  no response loaded from 'x.json\x00.bak'
  get_response_from_file: get_response(x.json\x00.bak) error.

=head1 THREADS

The module works under ithreads.  The error text is kept per thread, and
every interpreter runs on a thread of its own, so concurrent failures never
see each other's messages.  Objects may be shared with other threads (they
only hold addresses), but C<< $paz->sort >> writes the stage record without
a lock: do not sort a stage while another thread reads it.

=head1 SEE ALSO

L<Response::Inventory>, many frequencies in one call; F<respeval>, the
command-line tool of this distribution; F<docs/json-format.md> in the source
repository.

=head1 LICENSE

This library is free software; you can redistribute it and/or modify it
under the same terms as Perl itself.

=cut
