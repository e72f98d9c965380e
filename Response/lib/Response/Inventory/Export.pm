package Response::Inventory::Export;

use strict;
use warnings;
use Carp ();
use POSIX ();

use Response::Inventory ();

our $VERSION = '5.3';

my $TWO_PI = 2 * 3.141592653589793;

# Orders of the ground-motion kinds from displacement: a response per
# displacement is one per velocity times s = i omega.
my %ORDER = (displacement => 0, velocity => 1, acceleration => 2);
# SI names of their units, for values scaled from NM, MM or CM.
my %SI_UNIT = (displacement => 'M', velocity => 'M/S', acceleration => 'M/S**2');

# ------------------------------------------------------------ the epoch

# The description of the epoch that NAME loads, and every group of its
# response as plain data read with the accessors (a response that lives
# only for the call: nothing stays loaded).
sub _load {
    my ($who, @args) = @_;
    Carp::croak("Usage: Response::Inventory::Export::$who(NAME)") unless @args == 1 && defined $args[0];
    my $name = $args[0];
    my $d = Response::Inventory::describe($name);
    my $groups = Response::Inventory::_with_response($name, \&_groups);
    die "$name: the epoch changed while it was read (the file was rewritten?)\n"
        unless @$groups == @{ $d->{stages} };
    return ($name, $d, $groups);
}

# The accessors of each stage class: lists, then single values.
my %ACCESSORS = (
    PazPtr  => [[qw(poles pole_errors zeros zero_errors)], []],
    IirPtr  => [[qw(poles pole_errors zeros zero_errors)], []],
    FirPtr  => [[qw(numerator_coefficients numerator_coefficient_errors denominator_coefficients
                    denominator_coefficient_errors)], [qw(samplerate decimation_factor seed_decimation_offset midpoint)]],
    FapPtr  => [[qw(frequencies amplitudes amplitude_errors phases phase_errors)], []],
    Fap2Ptr => [[qw(frequencies amplitudes amplitude_errors_high amplitude_errors_low phases phase_errors_high
                    phase_errors_low)], []],
);

sub _groups {
    my ($r) = @_;
    my @out;
    for my $g ($r->groups) {
        my %g = (sequence => $g->sequence, apply => $g->apply,
                 description => scalar($g->description) // '', author => scalar($g->author) // '');
        if (my $p = $g->params) {
            my ($lists, $values) = @{ $ACCESSORS{ ref $p } };
            $g{$_} = [ $p->$_ ] for @$lists;
            $g{$_} = $p->$_ for @$values;
            @g{qw(normalization frequency)} = $p->normalization if $p->can('normalization');
        }
        push @out, \%g;
    }
    return \@out;
}

sub _finite { my ($x) = @_; return $x == $x && $x - $x == 0 }

# Whether the C library reads the text back as exactly x (the readers read
# numbers with it; Perl's own conversion is not relied on).
sub _reads_back {
    my ($s, $x) = @_;
    my ($v, $unparsed) = POSIX::strtod($s);
    return !$unparsed && $v == $x;
}

# A text as UTF-8 bytes: describe gives characters, the accessors bytes.
sub _bytes {
    my ($s) = @_;
    $s //= '';
    utf8::encode($s) if utf8::is_utf8($s);
    return $s;
}

# ------------------------------------------------------------ JSON

my $UTF8 = qr/\A(?:[\x00-\x7F]|[\xC2-\xDF][\x80-\xBF]|\xE0[\xA0-\xBF][\x80-\xBF]|[\xE1-\xEC\xEE\xEF][\x80-\xBF]{2}
                 |\xED[\x80-\x9F][\x80-\xBF]|\xF0[\x90-\xBF][\x80-\xBF]{2}|[\xF1-\xF3][\x80-\xBF]{3}
                 |\xF4[\x80-\x8F][\x80-\xBF]{2})*\z/x;

# A JSON string of a text, which must be UTF-8 (as the reader requires).
sub _json_text {
    my ($s, $what) = @_;
    my $b = _bytes($s);
    if ($b !~ $UTF8) {
        (my $shown = $b) =~ s/([^\x20-\x7e])/sprintf '\\x%02x', ord $1/ge;
        die "$what \"$shown\" is not UTF-8, which a response/1 document must be\n";
    }
    $b =~ s/(["\\])/\\$1/g;
    $b =~ s/([\x00-\x1f])/sprintf '\\u%04x', ord $1/ge;
    return qq("$b");
}

# A number that the reader takes back as the same double: the shortest of
# 15, 16 and 17 significant digits that does (17 always do); a negative
# zero with a fraction, since "-0" reads as the integer 0.  JSON has no NaN
# or infinity.
sub _json_number {
    my ($x, $what) = @_;
    die "$what is $x, and a response/1 document holds only finite numbers\n" unless _finite($x);
    my $s;
    for my $d (15, 16, 17) {
        $s = sprintf '%.*g', $d, $x;
        last if _reads_back($s, $x);
    }
    return $s eq '-0' ? '-0.0' : $s;
}

sub _json_list {
    my ($what, @x) = @_;
    return '[' . join(', ', map { _json_number($x[$_], "$what\[$_\]") } 0 .. $#x) . ']';
}

# Flat re, im lists as [re, im] pairs.
sub _json_pairs {
    my ($what, @x) = @_;
    return '[' . join(', ', map {
        '[' . _json_number($x[2 * $_], "$what\[$_\]") . ', ' . _json_number($x[2 * $_ + 1], "$what\[$_\]") . ']'
    } 0 .. @x / 2 - 1) . ']';
}

# Whether a list holds only positive zeros, which is what the reader takes
# a missing error list for.
sub _zeros { return !grep { !($_ == 0 && sprintf('%g', $_) eq '0') } @_ }

# Texts, zero delays and corrections, empty denominators and error lists of
# zeros are left out where they equal the reader's defaults; everything
# else is written, the FIR's midpoint and rate included.
sub json {
    my ($name, $d, $groups) = _load('json', @_);
    my $e = $d->{epoch};
    # The rules that decided the source's gains, so that the document keeps them.
    my @top = ('"format": "response/1"', '"gain_rules": ' . _json_text($d->{gain_rules}, 'the gain rules'));
    push @top, '"instrument": ' . _json_text($e->instrument, 'the instrument') if length $e->instrument;
    for my $u (qw(input_units output_units)) {
        push @top, qq("$u": ) . _json_text($e->$u, "the channel's $u") if length $e->$u;
    }
    if (defined $e->sensitivity) {
        push @top, '"sensitivity": ' . _json_number($e->sensitivity, 'the sensitivity'),
            '"sensitivity_frequency": ' . _json_number($e->sensitivity_frequency, 'the sensitivity frequency');
    }
    my @stages;
    for my $i (0 .. $#$groups) {
        my ($g, $s) = ($groups->[$i], $d->{stages}[$i]);
        my $t = $s->{type};
        my $at = "stage $g->{sequence}";
        my @k = (qq("type": "$t"), sprintf('"sequence": %d', $g->{sequence}), sprintf('"apply": %d', $g->{apply}));
        my $text = sub { my ($k, $v) = @_; push @k, qq("$k": ) . _json_text($v, "$at: the $k") if length $v };
        my $num = sub { my ($k, $v) = @_; push @k, qq("$k": ) . _json_number($v, "$at: $k") };
        my $list = sub { my ($k, $v) = @_; push @k, qq("$k": ) . _json_list("$at: $k", @$v) };
        my $pairs = sub { my ($k, $v) = @_; push @k, qq("$k": ) . _json_pairs("$at: $k", @$v) };
        $text->(description => $g->{description});
        $text->(author => $g->{author});
        if (defined $s->{gain}) {
            $num->(gain => $s->{gain});
            $num->(gain_frequency => $s->{gain_frequency});
        }
        $text->(input_units => $s->{input_units});
        $text->(output_units => $s->{output_units});
        if ($t eq 'PAZ' || $t eq 'IIR') {
            push @k, qq("transfer": "$s->{transfer}") if $t eq 'PAZ';
            $num->(samplerate => $s->{sample_rate}) if $t eq 'IIR';
            $num->(normalization => $g->{normalization});
            $num->(frequency => $g->{frequency});
            for my $k (qw(pole zero)) {
                $pairs->("${k}s" => $g->{"${k}s"});
                $pairs->("${k}_errors" => $g->{"${k}_errors"}) unless _zeros(@{ $g->{"${k}_errors"} });
            }
        } elsif ($t eq 'FIR') {
            # Without a rate only where the stage's value needs none.
            $num->(samplerate => $g->{samplerate}) if $g->{samplerate} > 0;
            push @k, sprintf('"decimation_factor": %d', $g->{decimation_factor}),
                sprintf('"decimation_offset": %d', $g->{seed_decimation_offset});
            $num->(midpoint => $g->{midpoint});
            for my $k (qw(numerator denominator)) {
                my ($v, $err) = @$g{ "${k}_coefficients", "${k}_coefficient_errors" };
                $list->($k => $v) if @$v || $k eq 'numerator';
                $list->("${k}_errors" => $err) unless _zeros(@$err);
            }
            push @k, qq("symmetry": "$s->{symmetry}");
        } elsif ($t eq 'FAP' || $t eq 'FAP2') {
            $list->($_ => $g->{$_}) for qw(frequencies amplitudes phases);
            for ($t eq 'FAP' ? qw(amplitude_errors phase_errors)
                             : qw(amplitude_errors_high amplitude_errors_low phase_errors_high phase_errors_low)) {
                $list->($_ => $g->{$_}) unless _zeros(@{ $g->{$_} });
            }
        } elsif ($t eq 'POLYNOMIAL') {
            $list->(coefficients => $s->{coefficients});
        }
        if ($t eq 'FIR' || $t eq 'IIR') {
            for (qw(delay correction)) { $num->($_ => $s->{$_}) unless _zeros($s->{$_}) }
        }
        push @stages, "  {" . join(",\n   ", @k) . "}";
    }
    return '{' . join(",\n ", @top) . ",\n \"stages\": [" . (@stages ? "\n" . join(",\n", @stages) . "\n ]}\n" : "]}\n");
}

# ------------------------------------------------------------ SAC pole-zero

# The shortest of 7 to 17 significant digits that reads back as x, in the
# exponent form of the data centres' files (+4.085840e+01).
sub _sac_number {
    my ($x, $sign) = @_;
    my $f = $sign ? '%+.*e' : '%.*e';
    for my $d (6 .. 15) {
        my $s = sprintf $f, $d, $x;
        return $s if _reads_back($s, $x);
    }
    return sprintf $f, 16, $x;
}

# A header value as the data centres write it: the fewest digits that read
# back, in decimals with a point from 1e-4 to below 1e16 (3456610000.0,
# 2060.3, 0.02), else in exponent form (1e-05).
sub _sac_value {
    my ($x) = @_;
    my $d = 1;
    ++$d while $d < 17 && !_reads_back(sprintf('%.*e', $d - 1, $x), $x);
    my ($exp) = sprintf('%.*e', $d - 1, $x) =~ /e([-+]\d+)$/;
    return sprintf '%.*e', $d - 1, $x unless $exp >= -4 && $exp < 16;
    my $decimals = $d - 1 - $exp;
    return sprintf '%.*f', $decimals < 1 ? 1 : $decimals, $x;
}

# A time as the data centres write it; "N/A" for no start, the year 2599
# for an open end (both read back as such).
sub _sac_time {
    my ($t) = @_;
    return 'N/A' if $t == -9**9**9;
    return '2599-12-31T23:59:59.000000Z' if $t == 9**9**9;
    my $s = POSIX::floor($t);
    my $us = sprintf '%.0f', ($t - $s) * 1e6;
    ($s, $us) = ($s + 1, 0) if $us >= 1e6;
    my @g = gmtime $s;
    return sprintf '%04d-%02d-%02dT%02d:%02d:%02d.%06dZ', $g[5] + 1900, $g[4] + 1, @g[3, 2, 1, 0], $us;
}

# A header line's value: one line of text.
sub _sac_text {
    my ($s) = @_;
    my $b = _bytes($s);
    $b =~ s/[\x00-\x1f\x7f]+/ /g;
    $b =~ s/\A\s+|\s+\z//g;
    return $b;
}

sub sacpz {
    my ($name, $d, $groups) = _load('sacpz', @_);
    my $e = $d->{epoch};
    my $refuse = sub { die "$name: no SAC pole-zero file: $_[0]\n" };
    my ($s, $g) = ($d->{stages}[0], $groups->[0]);
    $refuse->('the epoch has no stages') unless $s;
    $refuse->("its first stage is $s->{type}, not analog poles and zeros (the one stage a SAC pole-zero file holds)")
        unless $s->{type} eq 'PAZ' && ($s->{transfer} eq 'rad/s' || $s->{transfer} eq 'Hz');
    my $kind = $e->input_kind;
    $refuse->("its input units '" . _sac_text($e->input_units) . "' are $kind, not ground motion "
              . '(a SAC pole-zero file is per metre of displacement)') unless exists $ORDER{$kind};
    my $S = $e->sensitivity;
    $refuse->('it states no overall sensitivity (CONSTANT is A0 times the sensitivity)') unless defined $S;
    $refuse->('it states a sensitivity of 0') if $S == 0;

    # Roots in rad/s: s = i omega = 2 pi i f, so a root in Hz is 2 pi times
    # itself, and A0 takes (2 pi)^(npoles - nzeros).  One zero at the origin
    # per order from the input kind to displacement.
    my $k = $s->{transfer} eq 'Hz' ? $TWO_PI : 1;
    my @poles = map { $_ * $k } @{ $g->{poles} };
    my @zeros = ((0) x (2 * $ORDER{$kind}), map { $_ * $k } @{ $g->{zeros} });
    # The A0 that evaluation uses, beside the gain it uses, which the
    # sensitivity takes the place of.
    my $a0 = $s->{used_a0} * $k**(@{ $g->{poles} } / 2 - @{ $g->{zeros} } / 2);
    my $scale = $e->{input_scale};
    my $sens = $S / $scale;    # per metre (per second, per second squared)
    my $constant = $a0 * $sens;
    for ([A0 => $a0], [CONSTANT => $constant], [SENSITIVITY => $sens], [poles => @poles], [zeros => @zeros]) {
        my ($what, @x) = @$_;
        $refuse->("its $what holds a value that is not a finite number (@x)") if grep { !_finite($_) } @x;
    }
    my $unit = $scale == 1 ? _sac_text($e->input_units) : $SI_UNIT{$kind};

    my @h = (NETWORK => $e->network, STATION => $e->station,
             LOCATION => length $e->location ? $e->location : '--', CHANNEL => $e->channel,
             CREATED => POSIX::strftime('%Y-%m-%dT%H:%M:%S.000000Z', gmtime),
             START => _sac_time($e->start_time), END => _sac_time($e->end_time),
             DESCRIPTION => $g->{description});
    push @h, 'SAMPLE RATE' => _sac_value($e->sample_rate) if $e->sample_rate > 0;
    push @h, 'INPUT UNIT' => 'M', 'OUTPUT UNIT' => $e->output_units, INSTTYPE => $e->instrument;
    push @h, INSTGAIN => _sac_value($s->{gain} / $scale) . " ($unit)" if defined $s->{gain} && _finite($s->{gain} / $scale);
    push @h, SENSITIVITY => _sac_value($sens) . " ($unit)", A0 => _sac_value($a0);
    my $rule = '* ' . '*' x 50 . "\n";
    my $out = $rule;
    while (my ($key, $v) = splice @h, 0, 2) {
        $out .= sprintf "* %-11s : %s\n", $key, _sac_text($v);
    }
    $out .= $rule;
    $out .= sprintf "ZEROS %d\n", @zeros / 2;
    $out .= sprintf " %s %s\n", _sac_number($zeros[2 * $_], 1), _sac_number($zeros[2 * $_ + 1], 1) for 0 .. @zeros / 2 - 1;
    $out .= sprintf "POLES %d\n", @poles / 2;
    $out .= sprintf " %s %s\n", _sac_number($poles[2 * $_], 1), _sac_number($poles[2 * $_ + 1], 1) for 0 .. @poles / 2 - 1;
    $out .= 'CONSTANT ' . _sac_number($constant) . "\n";
    return $out;
}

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
