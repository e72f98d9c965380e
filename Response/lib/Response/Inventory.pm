package Response::Inventory;

use strict;
use warnings;

require Response;    # its shared object registers this package's subs too

our $VERSION = '5.3';

# Carp, loaded only to report a misuse.
sub _croak { require Carp; goto &Carp::croak }

# The quantities evaluate gives a response per (the library converts).
my %UNITS = (dis => 'displacement', vel => 'velocity', acc => 'acceleration', pa => 'pressure',
             map { $_ => $_ } qw(displacement velocity acceleration pressure));

sub open {
    my ($class, $path) = @_;
    _croak('Usage: Response::Inventory->open(PATH[#SELECTOR])') unless @_ == 2 && defined $path;
    my @epochs = map { Response::Inventory::Epoch->_new($_) } _catalog($path);
    return bless { path => $path, epochs => \@epochs }, ref($class) || $class;
}

sub path   { return $_[0]{path} }
sub epochs { return @{ $_[0]{epochs} } }

# The functions behind the epoch methods, for any name that get_response
# takes ("PATH#SELECTOR").
sub describe {
    my ($name) = @_;
    my $d = _describe($name);
    return { epoch => Response::Inventory::Epoch->_new($d->{epoch}), stages => $d->{stages},
             gain_rules => $d->{gain_rules} };
}

sub check { return _check($_[0]) }

sub check_epochs { return _check_epochs($_[0]) }

sub evaluate {
    my ($name, $freqs, %opt) = @_;
    _croak('Usage: Response::Inventory::evaluate(NAME, \@FREQUENCIES, %OPTIONS)')
        unless defined $name && ref $freqs eq 'ARRAY';
    my @bad = grep { !/^(?:units|complex|stages)$/ } keys %opt;
    _croak("Response::Inventory::evaluate: unknown option '$bad[0]'") if @bad;
    return _evaluate_stages($name, $freqs, $opt{stages}, $opt{complex}, $opt{units}) if defined $opt{stages};
    my $per = !defined $opt{units} ? ''
        : $UNITS{ lc $opt{units} }
          // _croak("Response::Inventory::evaluate: units '$opt{units}' (expected dis, vel, acc or pa)");
    return _evaluate($name, $freqs, $per, $opt{complex} ? 1 : 0);
}

# stages => 'FROM-TO', 'N' or [FROM, TO]: the two stage numbers.
sub stage_range {
    my ($range) = @_;
    my ($from, $to) = ref $range eq 'ARRAY' && @$range == 2 ? @$range
                    : !ref $range && $range =~ /\A\s*(\d+)\s*(?:-\s*(\d+)\s*)?\z/ ? ($1, $2 // $1)
                    : _croak("Response::Inventory: stages '" . (ref $range ? '[...]' : $range)
                             . "' (expected FROM-TO, N or [FROM, TO], stage numbers)");
    _croak("Response::Inventory: stages $from-$to: FROM lies above TO") if $from > $to;
    return ($from, $to);
}

sub _evaluate_stages {
    my ($name, $freqs, $range, $complex, $units) = @_;
    _croak('Response::Inventory::evaluate: units apply to the whole response, not to stages') if defined $units;
    my ($from, $to) = stage_range($range);
    my $values = _with_response($name, sub {
        [ $complex ? complex_stages($_[0], $from, $to, $freqs) : evaluate_stages($_[0], $from, $to, $freqs) ]
    });
    return @$values;
}

# The documents of writer.h: the epochs of NAMEs as one document of FORMAT,
# as text or into a file.
sub document {
    my ($format, @names) = @_;
    _croak('Usage: Response::Inventory::document(FORMAT, NAME, ...)') unless defined $format && @names;
    return _write($format, undef, @names);
}

sub write_document {
    my ($format, $output, @names) = @_;
    _croak('Usage: Response::Inventory::write_document(FORMAT, OUTPUT, NAME, ...)')
        unless defined $format && defined $output && @names;
    return _write($format, $output, @names);
}

package Response::Inventory::Epoch;

use strict;
use warnings;

sub _new { my ($class, $h) = @_; return bless {%$h}, $class }

for my $field (qw(selector network station location channel code instrument sample_rate input_units
                  output_units input_kind output_kind sensitivity sensitivity_frequency nstages
                  has_response error latitude longitude elevation depth azimuth dip stated_sample_rate
                  sensor datalogger input_units_description output_units_description)) {
    no strict 'refs';
    *{$field} = sub { return $_[0]{$field} };
}

sub start_time { return $_[0]{start} }
sub end_time   { return $_[0]{end} }
sub start      { return Response::Inventory::_time_text($_[0]{start}) }
sub end        { return Response::Inventory::_time_text($_[0]{end}) }

sub response { return Response::get_response_from_file($_[0]{selector}) }
sub stages   { return @{ Response::Inventory::describe($_[0]{selector})->{stages} } }
sub check    { return Response::Inventory::check($_[0]{selector}) }

sub evaluate {
    my ($self, $freqs, %opt) = @_;
    return Response::Inventory::evaluate($self->{selector}, $freqs, %opt);
}

1;
__END__

=encoding utf8

=head1 NAME

Response::Inventory - list, describe, check and evaluate every channel epoch of a response file

=head1 SYNOPSIS

  use Response::Inventory;

  my $inv = Response::Inventory->open('tests/data/stationxml/IU_ANMO_BH.xml');
  for my $e ($inv->epochs) {
      printf "%s %s to %s, %g Hz, %s\n", $e->code, $e->start, $e->end, $e->sample_rate,
          $e->input_units;
      my ($amp) = $e->evaluate([1.0], units => 'vel');
      printf "  %s: %.6g counts per m/s at 1 Hz\n", $e->selector, $amp->[0];
  }

  print Response::Inventory::format_rows(',', \@f, $amp, $phase);   # CSV rows, exact

=head1 DESCRIPTION

The package lists what a response file holds and answers the questions a
seismologist or a data-centre engineer asks of each channel epoch: which
channel it is, its sample rate and units, its stated sensitivity, every
stage's gain, whether its metadata agrees with itself, and its response in
displacement, velocity or acceleration at many frequencies in one call.

It works on the same library and shared object as L<Response>, whose
classes and subs it leaves as they are.  Its own calls keep no response
alive after they return (a script that checks every channel of an inventory
runs in flat memory); only C<< $epoch->response >> hands out a
C<ResponsePtr>, which stays valid until the process ends, as every
C<ResponsePtr> does.

Failures are exceptions whose text is the library's message (naming the
file, the line and the stage).  A name that holds a NUL byte is refused
with the same message as in L<Response> ("NAME: file name contains a NUL
byte").

=head1 Response::Inventory

=head2 Response::Inventory->open(PATH[#SELECTOR])

Lists every channel epoch of the file, in file order; with a selector, the
epochs it matches (see "Selectors" in L<Response>: patterns C<?> and C<*> in
the codes, windows C<@START~END>), each under the selector that loads it
alone.  An epoch that fails to convert does not fail the listing: its
C<error> says why.  A selector that matches no epoch croaks with the list
of the file's epochs.

  for my $e (Response::Inventory->open('tests/data/stationxml/IU_ANMO_BH.xml#IU.ANMO.*.BHZ@2013-01-01~open')->epochs) {
      printf "%s %.6f %.6f %s\n", $e->selector, $e->latitude, $e->longitude, $e->sensor;
  }

=head2 $inv->path, $inv->epochs

The path as given; the epochs, as C<Response::Inventory::Epoch> objects.

=head2 Response::Inventory::describe(NAME), check(NAME), evaluate(NAME, \@F, %OPT)

The same as the epoch methods below, for any name that
C<Response::get_response_from_file> takes (C<PATH#SELECTOR>).  C<describe>
returns a hash: C<epoch> (a C<Response::Inventory::Epoch>), C<stages> (as
C<< $e->stages >> gives them) and C<gain_rules>, which rules decide the
stages' gains: C<field> (the field's rules, see "Which gains are used" in
L<Response>) or C<as written> (every stage's A0 and gain as the file states
them, which a JSON document may ask for).

=head2 Response::Inventory::document(FORMAT, NAME, ...), write_document(FORMAT, OUTPUT, NAME, ...)

The channel epochs that the NAMEs give (C<PATH> for every epoch of a file,
C<PATH#SELECTOR> for those the selector matches), in that order, as one
document of FORMAT: C<stationxml> (FDSN StationXML 1.2), C<resp> (SEED
RESP text), C<sacpz> (SAC pole-zero) or C<json> (the library's JSON).
C<document> returns its text; C<write_document> writes it into the file
OUTPUT (C<-> for standard output) and returns 1, leaving no partial file
when it fails.  Each number is written in the shortest text that reads back
to the same double.  A format that cannot hold an epoch (a SAC pole-zero
file of a chain without an analog pole-zero stage) croaks, naming the
stage, with L</last_error> C<unwritable>.

=head1 Response::Inventory::Epoch

=head2 Fields

  $e->selector;        # PATH#SELECTOR that loads exactly this epoch
  $e->network, $e->station, $e->location, $e->channel, $e->code;   # NET.STA.LOC.CHA
  $e->start, $e->end;  # YYYY-MM-DDTHH:MM:SS[.fff], "-" (no start), "open" (no end)
  $e->start_time, $e->end_time;   # seconds since 1970 (+-inf)
  $e->instrument;      # instrument name, may be empty
  $e->sample_rate;     # of the channel's output, Hz (0: not given)
  $e->input_units, $e->output_units;   # as the file names them
  $e->input_kind, $e->output_kind;     # displacement, velocity, acceleration, pressure, strain, other
  $e->sensitivity, $e->sensitivity_frequency;   # undef when the file states none
  $e->nstages;         # stages of its response
  $e->has_response;    # 0: the file gives the epoch no response
  $e->error;           # why the epoch cannot be loaded, or undef
  $e->latitude, $e->longitude;   # degrees north and east (WGS84)
  $e->elevation, $e->depth;      # metres above sea level, below the surface
  $e->azimuth, $e->dip;          # degrees from north, down from the horizontal
  $e->stated_sample_rate;        # the channel's sample rate as the file states it (0: none)
  $e->sensor, $e->datalogger;    # their descriptions in full ('' when none)
  $e->input_units_description, $e->output_units_description;   # what the file says the units are

A SAC pole-zero file states its sensitivity in a C<SENSITIVITY> comment,
per the unit the comment names (C<M/S> beside an input in C<M>) and at 0 Hz
where it names no frequency: its C<CONSTANT> already holds the whole gain,
so the comment changes no value (F<docs/sacpz-writer.md>).

The six numbers are undef where the file does not state them (SEED RESP
states none).  StationXML gives them from the Channel's C<Latitude>,
C<Longitude>, C<Elevation>, C<Depth>, C<Azimuth> and C<Dip> (one that is
no number is taken as unstated), and the equipment from C<Sensor> and
C<DataLogger>: the C<Description> where the file gives one, else its
C<Type>, C<Manufacturer> and C<Model>, those given, joined by C<, >.  The
units' descriptions are those of C<InstrumentSensitivity>'s units, else of
the stages' units the channel's are taken from.  A SAC pole-zero file gives
them from its C<LATITUDE>, C<LONGITUDE>, C<ELEVATION>, C<DEPTH>, C<AZIMUTH>
and C<DIP> comments (SEED's dip), and the sensor from C<INSTTYPE>.

C<start> and C<end> are the library's text of the time, as its selectors
write it: UTC, with the fewest fractional digits that read back as the same
time (none for a whole second), so that the text names the epoch's bound
exactly.

=head2 $e->response

The epoch's C<ResponsePtr>, as C<Response::get_response_from_file> gives it
for C<< $e->selector >>.

=head2 $e->stages

One hash per stage: C<sequence>, C<type> (C<PAZ>, C<FIR>, C<IIR>, C<FAP>,
C<FAP2>, C<POLYNOMIAL>), C<description> (the filter's name in full; the
group record of L<Response> keeps its first 12 bytes), C<a0> and
C<a0_frequency> (the A0 of a PAZ or IIR stage as the file states it, undef
for other stages), C<gain> and C<gain_frequency> (undef when the file
states no gain), C<input_units>, C<output_units>,
C<input_units_description>, C<output_units_description> (C<''> where the
file describes none), C<transfer> (C<rad/s>,
C<Hz>, C<digital> or C<none>), C<sample_rate>, C<decimation_factor>,
C<decimation_offset>, C<delay>, C<correction>, and what evaluation does
with the stated gain (see "Which gains are used" in L<Response>):
C<used_a0> and C<used_gain>, the A0 and gain it uses, so that the stage's
value is C<used_a0> times C<used_gain> times its transfer function with the
file's poles and zeros or taps (C<used_a0> is 1 for a stage without an A0
that no rule normalizes; C<used_gain> is the stated gain, 1 where none is
stated, or the stated sensitivity for a lone stage without a gain);
C<used_gain_frequency>, where C<used_gain> holds; C<gain_rule>, the rule
that chose them (C<as written>, C<at gain frequency>: C<used_a0> is
1/|P(fg)|, C<tap sum>: C<used_a0> is 1 over the taps' sum); C<rule_vetoed>,
1 where that rule would divide by 0 or by a value that is not finite, so
that the file's A0 is used, else 0; and C<factor>, the evaluated stage over
the naive product of its A0, gain and transfer function.  An FIR stage
has C<symmetry>, how the file gives its taps (C<none>: all of them; C<odd>,
C<even>: the first half of a symmetric filter; the records hold them all),
which the gain rules use; a polynomial stage has C<coefficients>, an array
reference of a0, a1, ...  Both are undef for other stages.

=head2 $e->check

The findings about the epoch's metadata, one hash each: C<stage> (0 for the
whole channel), C<severity> (C<error>, C<warning>, C<note>), C<code> and
C<text>.  The codes, their severities and limits, the same in every format
(F<docs/checks.md> tables them with more words; the library defines them
once):

  a0              A0 off 1/|P(fn)| by more than 0.5 %                 warning
  a0-replaced     an A0 of 0, not finite, or given where |P| is 0 or
                  not finite, which the gain rule replaces            warning
  gain-frequency  stage gain and A0 at frequencies where |P| differs
                  by more than 0.5 %                                   warning
  fir-sum         FIR taps off a sum of 1 with the gain at 0 Hz:
                  more than 1e-3 note, more than 0.02                  warning
  gain-product    product of the stage gains off the sensitivity
                  by more than 1 %; a note when the response at the
                  sensitivity frequency is within 1 % of it           warning, note
  sensitivity     response at the sensitivity frequency off the
                  sensitivity by more than 1 %                         warning
  no-sensitivity  no stated sensitivity (not SAC PZ)                  note
                  an InstrumentSensitivity without a Value            warning
  nyquist         sensitivity frequency at or above Nyquist            warning
  sacpz-constant  a SAC PZ CONSTANT off the A0 times the SENSITIVITY
                  of its comments by more than 1 %                    warning
  rate-chain      input rate / decimation is not the next input rate
                  (to 1e-9)                                            error
  rate-missing    a digital stage without an input sample rate        error
  channel-rate    the channel's sample rate is not the rate its
                  decimation ends at (to 1e-9)                         warning
  unit-chain      a stage's output is not the next stage's input      warning
  not-counts      the last output is not counts                       warning
  missing-gain    a stage without a stated gain                       warning
  polynomial      a polynomial stage (no frequency response)          note
  delay           corrections that differ from the estimated delays:
                  one note per channel with the stages and the sums   note

=head2 Response::Inventory::check_epochs(NAME)

The findings across the epochs of each channel code, in the same hashes:
those of a file (a path) or of the epochs a selector matches
(C<PATH#SELECTOR>, any number of them).  One C<overlap> warning per code
whose epochs overlap in time, its text headed by the code:

  H2.H2O.00.HHZ: 83 of its 83 epochs overlap another; the first two: ...

It reads the epochs' codes and times only.

=head2 Response::Inventory::finding_codes()

Every code the checks give, in the order above (C<overlap> last).

=head2 $e->evaluate(\@FREQUENCIES, units => 'vel', complex => 0)

The whole response at every frequency (Hz) in one call of the library
(C<response_evaluate>), as two array references: amplitudes and phases in
degrees, or with C<< complex => 1 >> real and imaginary parts.  With C<units>
(C<dis>, C<vel> or C<acc>) the response is per metre, metre per second or
metre per second squared of ground motion, whatever the file's input unit
among the three: output per displacement is output per velocity times iω,
output per acceleration is output per velocity divided by iω, and NM, UM
(MICRON), MM and CM are scaled to metres.  At 0 Hz a conversion that divides
by iω gives 0 (amplitude 0, phase 0), as the field's evaluators give it; one
that multiplies by iω gives 0 as well.  With C<< units => 'pa' >> the
response is per pascal, from an input in PA, HPA, MBAR or KPA.  An input of
another quantity than the one asked for (pressure or strain for ground
motion, ground motion for pressure, volts for either) does not convert; the
call croaks with the library's line:

  the input of x.xml is PA (pressure), which does not convert to velocity

Without C<units> the response is per the file's own input unit.
C<respeval --units> prints the same values, to the last bit.

With C<< stages => 'FROM-TO' >> (or C<'N'>, or C<[FROM, TO]>) the product
of the stages numbered FROM to TO, as L</evaluate_stages> gives it; not
with C<units>.

=head1 EVALUATION OF LOADED RESPONSES

The building blocks of L</evaluate>: a whole C<ResponsePtr> or one
C<Response_groupPtr> at every frequency of a list, in one call of the
library (C<response_eval_n>, C<response_eval_group_n>), where the methods
C<< $r->eval >> and C<< $g->eval >> of L<Response> take one frequency per
call.  Element I<i> of the results is, to the last bit, what C<eval> gives
at frequency I<i>: the same angular frequency C<(f * 2) * pi> reaches the
library, which gives the same complex value at each frequency whichever call
asks, and the same conversion to amplitude and phase follows.  A third
function writes columns of numbers as text rows, exactly and fast.  They are
plain functions, not methods.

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

=head2 Response::Inventory::evaluate_stages(RESPONSE, FROM, TO, FREQUENCIES)

  my ($amplitudes, $phases) = Response::Inventory::evaluate_stages($r, 1, 2, [0.1, 1, 10]);

The stages numbered FROM to TO (both included) of a C<ResponsePtr>, as one
value at each frequency (the library's C<response_eval_stages_n>): the
product, in group order, of what C<< $g->eval >> gives for each group whose
sequence number lies in the range and whose apply flag is not 0, to the
last bit; the range of every stage gives what L</evaluate_response> gives.
FROM and TO are whole numbers; a range that holds no stage croaks with the
library's line, naming the stages:

  response_eval_stages_n: x.json has no stage from 5 to 7 (its stages: 1 2 3)
  Response::Inventory::evaluate_stages: response_eval_stages_n() error.

C<Response::Inventory::stage_range(TEXT)> reads C<'FROM-TO'>, C<'N'> or
C<[FROM, TO]> into the two numbers, as C<evaluate> and C<respeval --stages>
read them.

=head2 complex_response(RESPONSE, F), complex_group(GROUP, F), complex_stages(RESPONSE, FROM, TO, F)

The same three as real and imaginary parts: two references to arrays of
the parts of the complex values whose amplitude and phase
L</evaluate_response>, L</evaluate_group> and L</evaluate_stages> give.

=head2 Response::Inventory::format_rows(SEPARATOR, COLUMN, ...)

  print Response::Inventory::format_rows(',', \@f, $amplitudes, $phases);

The rows of equally long arrays of numbers as text: row I<i> holds element
I<i> of each COLUMN (an array reference), separated by SEPARATOR, and ends
in a newline.  Each number is written in the shortest decimal form that
reads back as the same double (fixed or with an exponent, whichever is
shorter: C<0.1>, C<1e+05>, C<-0>); one that is not finite as Perl prints it
(C<NaN>, C<Inf>, C<-Inf>).  Elements are taken as numbers as the evaluation
functions take them.  No columns, or empty ones, give the empty string.

=head2 Their errors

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

=head2 Response::Inventory::last_error()

  use Response::Inventory;
  my $r = eval { Response::get_response_from_file('tests/data/no-such-file') };
  print Response::Inventory::last_error(), "\n";    # open

The kind of the thread's last failure of the library, as a short name that
stays the same whatever the message says: C<open> (the file cannot be
opened or read), C<not-response> (not a response file, or one that holds
no response), C<malformed> (the message says where), C<selection> (no
channel epoch matches, or several do; the message lists them with their
selectors), C<limit> (over one of the library's limits), C<evaluate> (a
stage without a frequency response, such as a polynomial), C<range> (a
frequency outside a response table), C<units> (the input unit does not
convert to the one asked for), C<memory>, C<argument> (such as a selector
that does not parse), C<internal> or C<unwritable> (the format asked
for cannot hold the channel; the message names the stage); C<none> when the last call of the
library succeeded.  It tells the last failure of any function of
L<Response> or of this package that calls the library, until the next
such call; failures of arguments that the module itself checks (a wrong
number of arguments, an object of another class) are not the library's
and leave it as it was.

=head1 EXAMPLES

These run as written from the top of the source tree (after C<make test>,
with C<perl -Mblib=Response/blib>).

Every epoch of a file with its selector and its amplitude at 1 Hz:

  use Response::Inventory;
  for my $e (Response::Inventory->open('tests/data/stationxml/IU_ANMO_BH.xml')->epochs) {
      my ($amp) = $e->evaluate([1]);
      printf "%-60s %.6g\n", $e->selector, $amp->[0];
  }

Every channel of every file in F<tests/data>, its stated and computed
sensitivity, and a flag where they differ by more than 1 %:

  use Response::Inventory;
  for my $file (sort grep { !/README|reference|waveforms/ } glob 'tests/data/*/*') {
      for my $e (Response::Inventory->open($file)->epochs) {
          next if $e->error || !$e->has_response || !$e->sensitivity;    # none stated, or 0
          my ($amp) = eval { $e->evaluate([ $e->sensitivity_frequency ]) } or next;
          my $off = abs($amp->[0] / $e->sensitivity - 1);
          printf "%-70s %12.6g %12.6g%s\n", $e->selector, $e->sensitivity, $amp->[0],
              $off > 0.01 ? sprintf('  off by %.1f %%', 100 * $off) : '';
      }
  }

One channel in velocity from its SAC pole-zero file (input in displacement)
and from its StationXML file (input in velocity), side by side.  They agree
at the sensitivity frequency; they part at high frequencies because a SAC
pole-zero file holds only the analog stage and the overall gain, none of
the digital filters:

  use Response::Inventory;
  my $sel = '#IU.ANMO.00.BHZ@2013-01-01';
  my @f = map { 10**($_ / 4) } -8 .. 3;    # 0.01 to 5.6 Hz
  my ($sac) = Response::Inventory::evaluate("tests/data/sacpz/IU_ANMO_BH.sacpz$sel", \@f, units => 'vel');
  my ($xml) = Response::Inventory::evaluate("tests/data/stationxml/IU_ANMO_BH.xml$sel", \@f, units => 'vel');
  printf "%8.4f Hz  %12.6g  %12.6g  %+.3f %%\n", $f[$_], $sac->[$_], $xml->[$_],
      100 * ($sac->[$_] / $xml->[$_] - 1) for 0 .. $#f;

=head1 SEE ALSO

L<Response>, L<Response::Inventory::Export> (an epoch as a JSON document or
a SAC pole-zero file), F<respeval>.

=cut
