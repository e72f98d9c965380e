package Response::Inventory::Report;

# The inventory commands of respeval: the channel epochs of files, and the
# findings of their checks.  Loaded only when respeval is asked for them.

use strict;
use warnings;

use Response::Inventory;

our $VERSION = '5.3';

my @COLUMNS = qw(selector network station location channel start end sample_rate input_units output_units
                 sensitivity sensitivity_frequency stages latitude longitude elevation depth azimuth dip
                 stated_sample_rate sensor datalogger input_units_description output_units_description);

# One updating line on standard error while work goes on, when it is a
# terminal; nothing otherwise.
sub _progress {
    my ($state, $final) = @_;
    return unless -t STDERR;
    my $line = sprintf 'respeval: files %d/%d, epochs %d, findings %d', @$state{qw(file files epochs findings)};
    print STDERR "\r$line\e[K";
    print STDERR "\r\e[K" if $final;
}

sub _row {
    my ($e) = @_;
    return {
        selector => $e->selector, network => $e->network, station => $e->station, location => $e->location,
        channel => $e->channel, start => $e->start, end => $e->end, sample_rate => $e->sample_rate,
        input_units => $e->input_units, output_units => $e->output_units, sensitivity => $e->sensitivity,
        sensitivity_frequency => $e->sensitivity_frequency, stages => $e->nstages,
        (map { ($_ => $e->$_) } qw(latitude longitude elevation depth azimuth dip stated_sample_rate sensor datalogger
                                   input_units_description output_units_description)),
        ($e->error ? (error => $e->error) : ()), ($e->has_response ? () : (no_response => 1)),
    };
}

sub _csv_field {
    my ($v) = @_;
    return '' unless defined $v;
    return $v unless $v =~ /[",\n\r]/;
    (my $q = $v) =~ s/"/""/g;
    return qq("$q");
}

# The epochs of each file, as a table, CSV or JSON.  Returns the exit code:
# 1 when a file could not be listed, else 0.
sub channels {
    my ($format, @files) = @_;
    my (@rows, $failed);
    my %state = (file => 0, files => scalar @files, epochs => 0, findings => 0);
    for my $file (@files) {
        ++$state{file};
        my $inv = eval { Response::Inventory->open($file) };
        if (!$inv) {
            print STDERR $@ =~ /\n\z/ ? $@ : "$@\n";
            $failed = 1;
            next;
        }
        for my $e ($inv->epochs) {
            push @rows, _row($e);
            ++$state{epochs};
        }
        _progress(\%state);
    }
    _progress(\%state, 1);
    if ($format eq 'json') {
        require JSON::PP;
        print JSON::PP->new->canonical->pretty->encode(\@rows);
    } elsif ($format eq 'csv') {
        print join(',', @COLUMNS, 'note'), "\n";
        for my $r (@rows) {
            my $note = $r->{error} // ($r->{no_response} ? 'no response' : '');
            print join(',', (map { _csv_field($r->{$_}) } @COLUMNS), _csv_field($note)), "\n";
        }
    } else {
        my @cells = map {
            my $r = $_;
            my $sens = defined $r->{sensitivity}
                ? sprintf('%.6g at %g Hz', $r->{sensitivity}, $r->{sensitivity_frequency}) : '-';
            my $note = $r->{error} ? "error: $r->{error}" : $r->{no_response} ? 'no response' : '';
            $note =~ s/\n.*//s;
            my $num = sub { defined $_[0] ? sprintf('%.10g', $_[0]) : '-' };
            [ $r->{selector}, "$r->{start} to $r->{end}", $r->{sample_rate} ? sprintf('%g Hz', $r->{sample_rate}) : '-',
              ($r->{input_units} || '-') . ' -> ' . ($r->{output_units} || '-'), $sens, $r->{stages},
              (map { $num->($r->{$_}) } qw(latitude longitude elevation depth azimuth dip)),
              (map { length $r->{$_} ? $r->{$_} : '-' } qw(sensor datalogger)), $note ]
        } @rows;
        my @head = ('selector', 'epoch', 'rate', 'units', 'sensitivity', 'stages', 'latitude', 'longitude',
                    'elevation_m', 'depth_m', 'azimuth', 'dip', 'sensor', 'datalogger', '');
        my @w = map { length $head[$_] } 0 .. $#head;
        for my $c (@cells) { $w[$_] = length $c->[$_] > $w[$_] ? length $c->[$_] : $w[$_] for 0 .. $#head }
        my $fmt = join('  ', map { "%-${_}s" } @w[0 .. $#w - 1]) . "  %s\n";
        (my $line = sprintf $fmt, @head) =~ s/\s+\n\z/\n/;
        print $line;
        for my $c (@cells) { (my $l = sprintf $fmt, @$c) =~ s/\s+\n\z/\n/; print $l }
    }
    return $failed ? 1 : 0;
}

# The findings of every epoch named (a file alone: each of its epochs), one
# line each naming file, selector and stage.  Returns the exit code: 1 when
# a load failed, else 3 when an error or a warning was found, else 0.
sub check {
    my (@names) = @_;
    my ($failed, $serious) = (0, 0);
    my %state = (file => 0, files => scalar @names, epochs => 0, findings => 0);
    for my $name (@names) {
        ++$state{file};
        my @targets;
        # A selector names a set: its epochs, each under its own selector;
        # one epoch keeps the name as given.
        my $selected = $name =~ /#/ && !-e $name;
        my $inv = eval { Response::Inventory->open($name) };
        if (!$inv) {
            print STDERR $@ =~ /\n\z/ ? $@ : "$@\n";
            $failed = 1;
            next;
        }
        if ($selected && $inv->epochs == 1) {
            @targets = ($name);
        } else {
            for my $e ($inv->epochs) {
                if ($e->error) {
                    (my $why = $e->error) =~ s/\n.*//s;
                    print STDERR $e->selector . ": cannot load: $why\n";
                    $failed = 1;
                } elsif (!$e->has_response) {
                    print $e->selector . ": no response\n";
                } else {
                    push @targets, $e->selector;
                }
            }
        }
        for my $t (@targets) {
            my @f = eval { Response::Inventory::check($t) };
            if ($@) {
                print STDERR $@ =~ /\n\z/ ? $@ : "$@\n";
                $failed = 1;
                next;
            }
            ++$state{epochs};
            for my $f (@f) {
                my $where = $f->{stage} ? "stage $f->{stage}" : 'channel';
                print "$t: $where: $f->{severity} $f->{code}: $f->{text}\n";
                $serious = 1 if $f->{severity} ne 'note';
                ++$state{findings};
            }
            _progress(\%state);
        }
    }
    _progress(\%state, 1);
    return $failed ? 1 : $serious ? 3 : 0;
}

1;
__END__

=head1 NAME

Response::Inventory::Report - the channel listing and the checks of respeval

=head1 SYNOPSIS

  use Response::Inventory::Report;
  my $status = Response::Inventory::Report::channels('table', 'tests/data/stationxml/IU_ANMO_BH.xml');
  my $code = Response::Inventory::Report::check('tests/data/resp/RESP.BW.FURT..EHZ');

=head1 DESCRIPTION

C<channels(FORMAT, FILE[#SELECTOR]...)> prints one line per channel epoch
of each file, or per epoch its selector matches (its selector, epoch,
output rate, units, sensitivity at its frequency, stage count, place,
orientation, sensor and datalogger; CSV and JSON add the stated sample rate
and the units' descriptions) as a table, CSV or JSON (FORMAT C<table>,
C<csv>, C<json>) and returns 1 when a file could not be listed, else 0.

C<check(NAME...)> prints the findings of every epoch named, one line each:
C<FILE#SELECTOR: stage N: severity code: text> (C<channel> for findings of
the whole channel); a file named without a selector, and a selector that
matches several epochs, has each of its epochs checked under its own
selector.  It returns 1 when any epoch could not be loaded, else 3 when an
error or a warning was found, else 0.  See L<Response::Inventory> for the
codes and their thresholds.

Both show their progress on standard error when it is a terminal (one
updating line: files, epochs, findings so far), and nothing when it is not.

=cut
